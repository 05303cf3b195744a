/*
 * Turns a named script, held in the program as bytes, into the list of SQL statements to run. The
 * bytes are decoded from UTF-8 and the text is walked line by line: comment lines are dropped, and
 * a separator line closes the statement gathered so far. Nothing is executed here, and an unknown
 * name raises before any splitting.
 */
#include "apps/ztsys/ztsysscripts.h"

#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlutf.h"

#include <string>
#include <string_view>
#include <vector>

namespace kvr {

namespace {

bool IsCommentLine(std::u16string_view Line) {
  const size_t First = Line.find_first_not_of(u" \t");
  return First != std::u16string_view::npos && Line.substr(First, 2) == u"--";
}

bool IsSeparatorLine(std::u16string_view Line) {
  const size_t First = Line.find_first_not_of(u" \t\r");
  const size_t Last = Line.find_last_not_of(u" \t\r");
  // First == Last means exactly one non-blank character, so "  !  " separates while "a != b" stays
  // part of its statement.
  return First != std::u16string_view::npos && First == Last && Line[First] == u'!';
}

// Blank text is not added, so two separators in a row give no empty statement. Statement is
// emptied either way, ready for the next one.
void AddStatement(std::vector<std::u16string>& Out, std::u16string& Statement) {
  const size_t First = Statement.find_first_not_of(u" \t\r\n");
  if (First != std::u16string::npos) {
    const size_t Last = Statement.find_last_not_of(u" \t\r\n");
    Out.push_back(Statement.substr(First, Last - First + 1));
  }
  Statement.clear();
}

}  // namespace

const std::vector<std::u16string_view>& ZTSysCreationScripts() {
  static const std::vector<std::u16string_view> Names = {u"ZTSysTables", u"ZTSysRoutines", u"ZTSysRows"};
  return Names;
}

std::vector<std::u16string> SplitZTSysScript(std::u16string_view aText) {
  std::vector<std::u16string> Result;
  std::u16string Statement;
  while (!aText.empty()) {
    const size_t End = aText.find(u'\n');
    std::u16string_view Line = aText.substr(0, End);
    aText = End == std::u16string_view::npos ? std::u16string_view() : aText.substr(End + 1);
    if (!Line.empty() && Line.back() == u'\r') Line.remove_suffix(1);
    if (IsSeparatorLine(Line)) {
      AddStatement(Result, Statement);
    } else if (!IsCommentLine(Line)) {
      Statement.append(Line);
      Statement += u'\n';
    }
  }
  // The last statement needs no separator line after it.
  AddStatement(Result, Statement);
  return Result;
}

std::vector<std::u16string> ZTSysScriptStatements(std::u16string_view Name) {
  const std::span<const uint8_t> Bytes = ZTSysSQLFile(Name);
  if (Bytes.empty()) throw Exception(u"No ZTSys script named \"" + std::u16string(Name) + u"\"");
  return SplitZTSysScript(
      Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(Bytes.data()), Bytes.size())));
}

}  // namespace kvr
