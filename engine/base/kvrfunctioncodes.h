// Names of the engine's operation codes: one numbering for request messages, engine log events and
// message traces. Codes below 10000 name the engine's own operations (unlisted ones read "None"); from
// 10000 on they are calls of server procedures. Everything here is constant: any thread may call it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kvr {

// The codes that the message layer treats specially.
constexpr int32_t KVR_FUNCTION_NONE = 0;
constexpr int32_t KVR_FUNCTION_CONNECT_SESSION = 2;
constexpr int32_t KVR_FUNCTION_LOGIN_SESSION = 3;
constexpr int32_t KVR_FUNCTION_RECONNECT_SESSION = 5;
constexpr int32_t KVR_FUNCTION_PING_SERVER = 800;
constexpr int32_t KVR_FUNCTION_LOGIN_CALLBACK = 9000;
constexpr int32_t KVR_FUNCTION_PROGRESS_CALLBACK = 9001;
constexpr int32_t KVR_FUNCTION_STATUS_CALLBACK = 9002;
constexpr int32_t KVR_FUNCTION_LOG_CALLBACK = 9003;
constexpr int32_t KVR_FUNCTION_DEBUG_NOTIFICATION_CALLBACK = 9004;
constexpr int32_t KVR_FUNCTION_DEBUG_COMPLETION_CALLBACK = 9005;
constexpr int32_t KVR_FUNCTION_LOGIN_CALLBACK_RESPONSE = 9998;
constexpr int32_t KVR_FUNCTION_GENERAL_CALLBACK_RESPONSE = 9999;
constexpr int32_t KVR_FUNCTION_USER_FUNCTION = 10000;

// Request codes of the client/server bodies.
constexpr int32_t KVR_FUNCTION_LOGOUT_SESSION = 4;
constexpr int32_t KVR_FUNCTION_ROW_LOCKING = 8;
constexpr int32_t KVR_FUNCTION_OPEN_DATABASE = 33;
constexpr int32_t KVR_FUNCTION_CLOSE_DATABASE = 34;
constexpr int32_t KVR_FUNCTION_OPEN_STORE = 38;
constexpr int32_t KVR_FUNCTION_CLOSE_STORE = 39;
constexpr int32_t KVR_FUNCTION_START_TRANSACTION = 40;
constexpr int32_t KVR_FUNCTION_COMMIT_TRANSACTION = 41;
constexpr int32_t KVR_FUNCTION_ROLLBACK_TRANSACTION = 42;
constexpr int32_t KVR_FUNCTION_OPEN_TABLE = 123;
constexpr int32_t KVR_FUNCTION_PREPARE_STATEMENT = 250;
constexpr int32_t KVR_FUNCTION_EXECUTE_STATEMENT = 251;
constexpr int32_t KVR_FUNCTION_FREE_STATEMENT = 252;
constexpr int32_t KVR_FUNCTION_FREE_CACHED_STATEMENTS = 253;
constexpr int32_t KVR_FUNCTION_PREPARE_PROCEDURE = 260;
constexpr int32_t KVR_FUNCTION_EXECUTE_PROCEDURE = 261;
constexpr int32_t KVR_FUNCTION_FREE_PROCEDURE = 262;
constexpr int32_t KVR_FUNCTION_FREE_CACHED_PROCEDURES = 263;
constexpr int32_t KVR_FUNCTION_SERVER_NAME = 300;
constexpr int32_t KVR_FUNCTION_SERVER_DESCRIPTION = 301;
constexpr int32_t KVR_FUNCTION_SERVER_DATE_TIME = 303;
constexpr int32_t KVR_FUNCTION_SERVER_UTC_DATE_TIME = 304;
constexpr int32_t KVR_FUNCTION_PREPARE_SCRIPT = 360;
constexpr int32_t KVR_FUNCTION_EXECUTE_SCRIPT = 361;
constexpr int32_t KVR_FUNCTION_FREE_SCRIPT = 362;
constexpr int32_t KVR_FUNCTION_DEBUG_SCRIPT = 363;
constexpr int32_t KVR_FUNCTION_GET_SCRIPT_CURSOR = 364;
constexpr int32_t KVR_FUNCTION_SET_SCRIPT_BREAKPOINT = 365;
constexpr int32_t KVR_FUNCTION_SCRIPT_BREAKPOINT = 366;
constexpr int32_t KVR_FUNCTION_REMOVE_SCRIPT_BREAKPOINT = 367;
constexpr int32_t KVR_FUNCTION_PAUSE_SCRIPT = 368;
constexpr int32_t KVR_FUNCTION_STEP_OVER_SCRIPT = 369;
constexpr int32_t KVR_FUNCTION_STEP_INTO_SCRIPT = 370;
constexpr int32_t KVR_FUNCTION_RESUME_SCRIPT = 371;
constexpr int32_t KVR_FUNCTION_STOP_SCRIPT = 372;
constexpr int32_t KVR_FUNCTION_SCRIPT_VARIABLE_NAMES = 373;
constexpr int32_t KVR_FUNCTION_SCRIPT_VARIABLE_DATA = 374;
constexpr int32_t KVR_FUNCTION_LIST_STORE_FILES = 401;
constexpr int32_t KVR_FUNCTION_BEGIN_READ_FILE = 402;
constexpr int32_t KVR_FUNCTION_READ_FILE = 403;
constexpr int32_t KVR_FUNCTION_CANCEL_READ_FILE = 404;
constexpr int32_t KVR_FUNCTION_END_READ_FILE = 405;
constexpr int32_t KVR_FUNCTION_BEGIN_WRITE_FILE = 406;
constexpr int32_t KVR_FUNCTION_WRITE_FILE = 407;
constexpr int32_t KVR_FUNCTION_CANCEL_WRITE_FILE = 408;
constexpr int32_t KVR_FUNCTION_END_WRITE_FILE = 409;
constexpr int32_t KVR_FUNCTION_COPY_FILE = 410;
constexpr int32_t KVR_FUNCTION_RENAME_FILE = 411;
constexpr int32_t KVR_FUNCTION_DELETE_FILE = 412;
// A message a client skips while it waits for a reply.
constexpr int32_t KVR_FUNCTION_IGNORED_CALLBACK = 9500;

// True when Code is one of the engine's listed operations (0 "None" included); false for the gaps,
// negative codes and user functions.
bool FunctionCodeListed(int32_t Code);
// The display name: the listed name, "User Function [<code>]" from 10000 on, else "None". An installed
// namer (SetFunctionCodeNamer) answers in place of the list.
std::u16string FunctionCodeName(int32_t Code);

// Replaces the names FunctionCodeName gives; an empty function goes back to the list.
using TKVRFunctionCodeNamer = std::function<std::u16string(int32_t Code)>;
void SetFunctionCodeNamer(TKVRFunctionCodeNamer Namer);

}  // namespace kvr
