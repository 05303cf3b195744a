// ZTSys's database scripts, compiled into the program from apps/ztsys/sql: the co-operative's tables,
// routines and rows that the first start runs after the framework's creation script, and the example
// records it offers. Plain data; any thread.
//
// Script text: UTF-8; statements are separated by a line holding "!" alone (routine bodies hold ';');
// a line whose first non-blank characters are "--" is a comment.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

// The bytes of the script file named Name (its base name), empty when there is none.
std::span<const uint8_t> ZTSysSQLFile(std::u16string_view Name);

// The scripts the first start runs, in order, each in a transaction of its own.
const std::vector<std::u16string_view>& ZTSysCreationScripts();
// The script of the example records.
inline constexpr std::u16string_view ZTSysExamplesScript = u"ZTSysExamples";

// The statements of script Name in order; raises Exception for an unknown name.
std::vector<std::u16string> ZTSysScriptStatements(std::u16string_view Name);
// The statements of a script text as above.
std::vector<std::u16string> SplitZTSysScript(std::u16string_view aText);

}  // namespace kvr
