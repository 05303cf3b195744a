// The database object's INSERT generators: a parameter template for one row of a table, and scripts
// that recreate a table's rows as literals of the engine's dialect. GUI thread only (they run on the
// object's shared queries).
//
// A row script is the header "--FRAMEWORK GENERATED INSERT-SQL FOR TABLE "<table>" <date> --" with two
// carriage returns, then per row "INSERT INTO "<table>" VALUES (" the values separated by ",\r    ",
// and ")!\r\r". Long CLOB and BLOB literals are cut into quoted pieces joined by "' ||\r\n" and 18
// blanks, so that no line exceeds fwInsertLineLimit characters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kvr {

inline constexpr int32_t fwInsertLineLimit = 8192;

// A quoted text or binary literal (already "'...'" or "X'...'") cut into pieces of at most
// fwInsertLineLimit characters; a text literal prefers to break after a blank, comma, hyphen, CR or LF.
std::u16string WrapInsertLiteral(std::u16string_view aLiteral, bool aBinary);

}  // namespace kvr
