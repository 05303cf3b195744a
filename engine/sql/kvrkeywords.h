// The word tables of the SQL dialect: the three tables the parser searches to turn the first word of
// a function call, a statement or a procedural statement into an operator, the character-set names,
// and the word lists the engine keeps as constants of the dialect. Constant data: any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace kvr {

// Entry 0 answers any character set that is neither ANSI (0) nor Unicode (1).
extern const std::array<std::u16string_view, 3> CharacterSetNames;
// The three searched tables, in ascending order under CompareTextNoLocale (the underscore sorts
// after the letters, so CHARACTER_LENGTH comes before CHAR_LENGTH); FindKeyword relies on it.
extern const std::array<std::u16string_view, 32> StatementVerbs;
extern const std::array<std::u16string_view, 28> ControlWords;
extern const std::array<std::u16string_view, 92> FunctionWords;
// Lists held as constants of the dialect; no look-up runs over them.
extern const std::array<std::u16string_view, 292> ReservedWords;
extern const std::array<std::u16string_view, 80> StatementKindNames;
extern const std::array<std::u16string_view, 35> DataTypeWords;
extern const std::array<std::u16string_view, 3> LiteralWords;

// "ANSI" for 0, "Unicode" for 1, "Unknown" for any other value.
std::u16string_view GetCharacterSetName(int32_t CharacterSet);

// Binary search of a table sorted under CompareTextNoLocale (case-insensitive, trailing blanks
// ignored): the position of Text, or -1 when it is not there.
int32_t FindKeyword(std::span<const std::u16string_view> Words, std::u16string_view Text);

}  // namespace kvr
