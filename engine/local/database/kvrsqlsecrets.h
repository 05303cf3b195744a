// Secrets in statement text: the passwords a statement carries after PASSWORD or ENCRYPTED WITH,
// masked wherever the engine writes a statement or its error down (the event log, the statement log,
// traces). Pure functions of their arguments, callable from any thread.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace kvr {

class TKVRSessionServices;

// SQL with the secret after each PASSWORD or ENCRYPTED WITH (a quoted text or name or a word, or each
// of them inside parentheses; parameter markers are no secret) written as '<Password>'; everything
// else (comments, other literals, layout) as it stands.
std::u16string MaskStatementPasswords(std::u16string_view SQL);
// Message with each of those secrets of SQL, quoted as in SQL or bare, written as '<Password>' or
// <Password>.
std::u16string MaskPasswordsIn(std::u16string_view Message, std::u16string_view SQL);
// The session's LogException for E under FunctionCode, with the passwords of SQL masked in the text
// that is written; nothing for the engine's silent abort. Never raises (it runs on the session's
// thread, as the session's log does).
void LogStatementException(TKVRSessionServices& Session, const std::exception& E, int32_t FunctionCode,
                           std::u16string_view SQL) noexcept;

}  // namespace kvr
