/*
 * Builds the engine's exceptions and holds the constant table that links each error code to its
 * message patterns. The Raise functions fill a pattern and throw; the EKVRException constructors
 * pass the text through ComposeMessage, which puts the code in front for the base class, while the
 * bare text is kept beside it. That bare text is what ExceptionDetail picks when a failure is
 * raised again at a higher level, so nested messages carry one prefix only. The table is built at
 * compile time and serves the two query functions at the end, which only read it.
 */
#include "engine/base/kvrerror.h"

#include <array>
#include <iterator>

#include "engine/base/kvrstring.h"
#include "platform/rtl/rtlutf.h"

namespace kvr {

namespace {

// The range test is inclusive at both ends: code 601 with the text "X" gives "Kestrel Error #601
// X", while 0, negative codes and 10000 give "X" alone. Msg is appended after formatting rather
// than passed through FormatString, so a percent sign inside it is left as it is.
std::u16string ComposeMessage(int32_t Code, const std::u16string& Msg) {
  if (Code < KVR_MIN_PREFIXED_ERROR || Code > KVR_MAX_PREFIXED_ERROR) return Msg;
  return FormatString(SKVRErrorPrefix, Code) + Msg;
}

// Patterns does not own anything: it views one of the arrays below, which have static storage, so
// a copied entry or span stays valid for the whole run.
struct TKVRErrorEntry {
  int32_t Code;
  std::span<const char16_t* const> Patterns;
};

// One array per code keeps the table plain data; the spans below point into them.
constexpr const char16_t* P100[] = {SKVRErrorMetadata, SKVRErrorMetadataIn};
constexpr const char16_t* P101[] = {SKVRErrorUpdate};
constexpr const char16_t* P200[] = {SKVRErrorSystemObject, SKVRErrorSystemObjectIn};
// The position in an array is the order KVRErrorPatterns hands out. Here the four forms run from
// no "in the" part, through one on the second object and one on the first, to one on both.
constexpr const char16_t* P201[] = {SKVRErrorReferenced, SKVRErrorReferencedByIn, SKVRErrorInReferenced,
                                    SKVRErrorInReferencedByIn};
constexpr const char16_t* P202[] = {SKVRErrorModule};
constexpr const char16_t* P300[] = {SKVRErrorLock, SKVRErrorLockIn};
constexpr const char16_t* P301[] = {SKVRErrorUnlock, SKVRErrorUnlockIn};
constexpr const char16_t* P400[] = {SKVRErrorAlreadyExists, SKVRErrorAlreadyExistsIn};
constexpr const char16_t* P401[] = {SKVRErrorDoesNotExist, SKVRErrorDoesNotExistIn, SKVRErrorPathDoesNotExist};
constexpr const char16_t* P402[] = {SKVRErrorMustBeOpen};
constexpr const char16_t* P403[] = {SKVRErrorReadOnly};
constexpr const char16_t* P404[] = {SKVRErrorTransaction};
constexpr const char16_t* P405[] = {SKVRErrorMaximumReached, SKVRErrorMaximumReachedIn};
constexpr const char16_t* P406[] = {SKVRErrorInvalidIdentifier, SKVRErrorInvalidIdentifierIn};
constexpr const char16_t* P407[] = {SKVRErrorFull};
constexpr const char16_t* P408[] = {SKVRErrorCannotBeOpen};
constexpr const char16_t* P409[] = {SKVRErrorConfigPathEmpty};
constexpr const char16_t* P500[] = {SKVRErrorLoginRequired};
constexpr const char16_t* P501[] = {SKVRErrorLoginFailed};
constexpr const char16_t* P502[] = {SKVRErrorAdminRequired};
constexpr const char16_t* P503[] = {SKVRErrorPrivileges};
constexpr const char16_t* P504[] = {SKVRErrorMaxSessions};
// These two are alternatives for different operations, not a short and a long form, so the second
// pattern of a code cannot be assumed to be an "in the" variant of the first.
constexpr const char16_t* P505[] = {SKVRErrorCannotStart, SKVRErrorCannotStop};
constexpr const char16_t* P506[] = {SKVRErrorSessionManagerLock};
constexpr const char16_t* P600[] = {SKVRErrorFileManager};
constexpr const char16_t* P601[] = {SKVRErrorCorrupt};
constexpr const char16_t* P700[] = {SKVRErrorCompile};
constexpr const char16_t* P701[] = {SKVRErrorDebugger};
constexpr const char16_t* P900[] = {SKVRErrorStatement};
constexpr const char16_t* P901[] = {SKVRErrorRoutine};
constexpr const char16_t* P902[] = {SKVRErrorView};
constexpr const char16_t* P904[] = {SKVRErrorImport};
constexpr const char16_t* P905[] = {SKVRErrorExport};
constexpr const char16_t* P1000[] = {SKVRErrorCursor, SKVRErrorCursorAt};
constexpr const char16_t* P1001[] = {SKVRErrorFilter};
constexpr const char16_t* P1002[] = {SKVRErrorLocate};
constexpr const char16_t* P1003[] = {SKVRErrorCursorStream};
constexpr const char16_t* P1004[] = {SKVRErrorNotNull, SKVRErrorConstraintViolated};
// The constraint text is also listed under 1004 and 1006, so a pattern does not identify a code;
// the mapping works from code to patterns only.
constexpr const char16_t* P1005[] = {SKVRErrorRowLock, SKVRErrorConstraintViolated};
constexpr const char16_t* P1006[] = {SKVRErrorRowUnlock, SKVRErrorConstraintViolated};
constexpr const char16_t* P1007[] = {SKVRErrorRowDeleted};
constexpr const char16_t* P1008[] = {SKVRErrorRowModified};
constexpr const char16_t* P1009[] = {SKVRErrorRowConstrained};
constexpr const char16_t* P1010[] = {SKVRErrorRowNotVisible};
constexpr const char16_t* P1011[] = {SKVRErrorValue};
constexpr const char16_t* P1012[] = {SKVRErrorRowCorrupted};
constexpr const char16_t* P1100[] = {SKVRErrorConnect};
constexpr const char16_t* P1101[] = {SKVRErrorConnectionLost};
constexpr const char16_t* P1102[] = {SKVRErrorClientConnectionLost};
constexpr const char16_t* P1107[] = {SKVRErrorSessionNotPresent};
constexpr const char16_t* P1108[] = {SKVRErrorSessionCurrent};
constexpr const char16_t* P1200[] = {SKVRErrorCompress};
constexpr const char16_t* P1201[] = {SKVRErrorUncompress};
constexpr const char16_t* P1300[] = {SKVRErrorBackup};
constexpr const char16_t* P1301[] = {SKVRErrorRestore};
constexpr const char16_t* P1302[] = {SKVRErrorPublish};
constexpr const char16_t* P1303[] = {SKVRErrorUnpublish};
constexpr const char16_t* P1304[] = {SKVRErrorSaveUpdates};
constexpr const char16_t* P1305[] = {SKVRErrorLoadUpdates};
constexpr const char16_t* P1306[] = {SKVRErrorStore};
constexpr const char16_t* P1307[] = {SKVRErrorCacheUpdates};
constexpr const char16_t* P1400[] = {SKVRErrorFormatString};

// Ascending by code.
constexpr TKVRErrorEntry ErrorTable[] = {
    {KVR_ERROR_METADATA, P100},
    {KVR_ERROR_UPDATE, P101},
    {KVR_ERROR_SYSTEM_OBJECT, P200},
    {KVR_ERROR_REFERENCED, P201},
    {KVR_ERROR_MODULE, P202},
    {KVR_ERROR_LOCK, P300},
    {KVR_ERROR_UNLOCK, P301},
    {KVR_ERROR_ALREADY_EXISTS, P400},
    {KVR_ERROR_DOES_NOT_EXIST, P401},
    {KVR_ERROR_MUST_BE_OPEN, P402},
    {KVR_ERROR_READ_ONLY, P403},
    {KVR_ERROR_TRANSACTION, P404},
    {KVR_ERROR_MAXIMUM_REACHED, P405},
    {KVR_ERROR_INVALID_IDENTIFIER, P406},
    {KVR_ERROR_FULL, P407},
    {KVR_ERROR_CANNOT_BE_OPEN, P408},
    {KVR_ERROR_CONFIG_PATH, P409},
    {KVR_ERROR_LOGIN_REQUIRED, P500},
    {KVR_ERROR_LOGIN_FAILED, P501},
    {KVR_ERROR_ADMIN_REQUIRED, P502},
    {KVR_ERROR_PRIVILEGES, P503},
    {KVR_ERROR_MAX_SESSIONS, P504},
    {KVR_ERROR_START_STOP, P505},
    {KVR_ERROR_SESSION_MANAGER_LOCK, P506},
    {KVR_ERROR_FILE_MANAGER, P600},
    {KVR_ERROR_CORRUPT, P601},
    {KVR_ERROR_COMPILE, P700},
    {KVR_ERROR_DEBUGGER, P701},
    {KVR_ERROR_STATEMENT, P900},
    {KVR_ERROR_ROUTINE, P901},
    {KVR_ERROR_VIEW, P902},
    {KVR_ERROR_IMPORT, P904},
    {KVR_ERROR_EXPORT, P905},
    {KVR_ERROR_CURSOR, P1000},
    {KVR_ERROR_FILTER, P1001},
    {KVR_ERROR_LOCATE, P1002},
    {KVR_ERROR_CURSOR_STREAM, P1003},
    {KVR_ERROR_CONSTRAINT, P1004},
    {KVR_ERROR_ROW_LOCK, P1005},
    {KVR_ERROR_ROW_UNLOCK, P1006},
    {KVR_ERROR_ROW_DELETED, P1007},
    {KVR_ERROR_ROW_MODIFIED, P1008},
    {KVR_ERROR_ROW_CONSTRAINED, P1009},
    {KVR_ERROR_ROW_NOT_VISIBLE, P1010},
    {KVR_ERROR_VALUE, P1011},
    {KVR_ERROR_ROW_CORRUPTED, P1012},
    {KVR_ERROR_CONNECT, P1100},
    {KVR_ERROR_CONNECTION_LOST, P1101},
    {KVR_ERROR_CLIENT_CONNECTION_LOST, P1102},
    {KVR_ERROR_SESSION_NOT_PRESENT, P1107},
    {KVR_ERROR_SESSION_CURRENT, P1108},
    {KVR_ERROR_COMPRESS, P1200},
    {KVR_ERROR_UNCOMPRESS, P1201},
    {KVR_ERROR_BACKUP, P1300},
    {KVR_ERROR_RESTORE, P1301},
    {KVR_ERROR_PUBLISH, P1302},
    {KVR_ERROR_UNPUBLISH, P1303},
    {KVR_ERROR_SAVE_UPDATES, P1304},
    {KVR_ERROR_LOAD_UPDATES, P1305},
    {KVR_ERROR_STORE, P1306},
    {KVR_ERROR_CACHE_UPDATES, P1307},
    {KVR_ERROR_FORMAT_STRING, P1400},
};

// Copies the codes out of ErrorTable so that callers can get a plain list of numbers. The array
// takes its length and order from the table, so a new row appears in the list by itself, and it
// has to be inserted at its ascending place because nothing here sorts.
constexpr auto MakeCodeList() {
  std::array<int32_t, std::size(ErrorTable)> Codes{};
  for (size_t I = 0; I < Codes.size(); ++I) Codes[I] = ErrorTable[I].Code;
  return Codes;
}
constexpr auto CodeList = MakeCodeList();

}  // namespace

EKVRException::EKVRException(int32_t Code, std::u16string Msg) : EKVRException(Code, std::move(Msg), 0, 0) {}

// The base class is initialised before the members, so ComposeMessage reads Msg while it is still
// whole; only afterwards is it moved into FErrorMsg. Moving it in the base initialiser instead
// would leave ErrorMsg() without its text.
EKVRException::EKVRException(int32_t Code, std::u16string Msg, int32_t Line, int32_t Column)
    : Exception(ComposeMessage(Code, Msg)),
      FErrorCode(Code),
      FErrorMsg(std::move(Msg)),
      FErrorLine(Line),
      FErrorColumn(Column) {}

// EKVRAbortException does not derive from EKVRException, so a handler for engine errors lets it
// pass, and it carries no code.
void RaiseAbort(std::u16string Message) { throw EKVRAbortException(std::move(Message)); }

void RaiseStreamCorrupt(std::u16string_view What) {
  throw EKVRException(KVR_ERROR_CORRUPT, FormatString(SKVRErrorCorrupt, SKVRStreamKind, What, SKVRStreamSizeExceeded));
}

std::u16string ExceptionDetail(const std::exception& Inner) {
  // The most derived type has to be tested first: an EKVRException is an Exception too, and taking
  // Message() from it would bring the "Kestrel Error" prefix into the middle of the new text.
  if (auto* Engine = dynamic_cast<const EKVRException*>(&Inner)) return Engine->ErrorMsg();
  if (auto* Base = dynamic_cast<const Exception*>(&Inner)) return Base->Message();
  return Utf8ToUtf16(Inner.what());
}

void RaiseStatementError(const std::exception& Inner, int32_t Line, int32_t Column) {
  auto* Engine = dynamic_cast<const EKVRException*>(&Inner);
  throw EKVRException(Engine ? Engine->ErrorCode() : KVR_ERROR_STATEMENT,
                      FormatString(SKVRErrorStatement, Line, Column, ExceptionDetail(Inner)), Line, Column);
}

void RaiseRoutineError(const std::exception& Inner, std::u16string_view RoutineName, int32_t Line, int32_t Column) {
  auto* Engine = dynamic_cast<const EKVRException*>(&Inner);
  throw EKVRException(Engine ? Engine->ErrorCode() : KVR_ERROR_ROUTINE,
                      FormatString(SKVRErrorRoutine, RoutineName, Line, Column, ExceptionDetail(Inner)), Line,
                      Column);
}

// The span views a constant with static storage, so callers may keep it.
std::span<const int32_t> KVRErrorCodes() { return CodeList; }

std::span<const char16_t* const> KVRErrorPatterns(int32_t Code) {
  // A linear scan, so the lookup itself does not depend on the table being sorted. With no match
  // the result is an empty span, not an error, and callers must check for that before taking the
  // first pattern.
  for (const TKVRErrorEntry& Entry : ErrorTable)
    if (Entry.Code == Code) return Entry.Patterns;
  return {};
}

}  // namespace kvr
