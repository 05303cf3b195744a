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
