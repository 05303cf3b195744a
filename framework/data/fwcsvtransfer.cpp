/*
 * Builds IMPORT TABLE and EXPORT TABLE statements and runs them through the database object,
 * handing back a text report. The two TfwDBObject methods differ just in the opening words and the
 * direction flag. Both go through TransferTable, which takes its SQL from CSVTransferStatement,
 * runs it with ExecData and appends the engine's answer or the error text.
 */
#include "framework/data/fwcsvtransfer.h"

#include "engine/components/kvrcompliterals.h"
#include "engine/sql/kvrsqlbuild.h"
#include "framework/controls/fwcursorkeeper.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/rtl/rtlstrings.h"

namespace kvr {

namespace {

// Each name of the list as an identifier; a name already in double quotes is kept as written.
std::u16string QuotedColumnList(std::u16string_view aList) {
  std::u16string Result;
  size_t Start = 0;
  // An end position equal to the size still gets a pass, so the last name is taken; Start then
  // becomes size + 1 and the loop ends. The list ID, "Unit Price",,Name gives three names: the
  // blank one is dropped.
  while (Start <= aList.size()) {
    size_t End = aList.find(u',', Start);
    if (End == std::u16string_view::npos) End = aList.size();
    const std::u16string_view Name = Trim(aList.substr(Start, End - Start));
    if (!Name.empty()) {
      if (!Result.empty()) Result += u", ";
      // The length test keeps a lone quote character from counting as both the opening and the
      // closing quote.
      Result += Name.size() > 1 && Name.front() == u'"' && Name.back() == u'"' ? std::u16string(Name)
                                                                                : QuoteIdentifier(Name);
    }
    Start = End + 1;
  }
  return Result;
}

// A std::exception raised while building or running the statement does not reach the caller; it
// becomes an ERROR line in the report. The closing line follows either way, so it does not tell
// success from failure.
std::u16string TransferTable(TfwDBObject& aDB, std::u16string_view aStart, const TfwCSVTransferNames& aNames,
                             bool aImport, bool aUseHeaders) {
  std::u16string Result(aStart);
  {
    // The inner block ends the hourglass before the timed message is shown.
    TCursorKeeper Busy(crHourGlass);
    try {
      const std::u16string Statement = CSVTransferStatement(aNames, aImport, aUseHeaders);
      DebugTrace(CSVTransferStatement(aNames, aImport, false));
      Result += u"\r" + aDB.ExecData(Statement);
    } catch (const std::exception& E) {
      Result += u"\rERROR: " + fwErrorText(E);
    }
  }
  Result += u"\rProcess Complete";
  ShowTimedMessage(u"Done");
  return Result;
}

}  // namespace

std::u16string CSVTransferStatement(const TfwCSVTransferNames& aNames, bool aImport, bool aUseHeaders) {
  std::u16string Result = aImport ? u" IMPORT TABLE " : u" EXPORT TABLE ";
  Result += QuoteIdentifier(aNames.Table);
  Result += aImport ? u" FROM " : u" TO ";
  Result += QuoteIdentifier(aNames.FileName) + u" IN STORE " + QuoteIdentifier(aNames.Store);
  if (!aUseHeaders && !Trim(aNames.CommaFieldList).empty())
    Result += u" (" + QuotedColumnList(aNames.CommaFieldList) + u")";
  Result += u" FORMAT DELIMITED  DATE FORMAT " + TKVRSQLLiterals::QuotedSQLStr(aNames.DateFormat);
  // The engine reads a header line on import with USE HEADERS and writes one on export with INCLUDE.
  if (aUseHeaders) Result += aImport ? u" USE HEADERS" : u" INCLUDE HEADERS";
  return Result + u" ";
}

std::u16string TfwDBObject::ImportToTableFromCSV(std::u16string_view aTableFileName, std::u16string_view aFileName,
                                                 std::u16string_view aStoreName, std::u16string_view aCommaFieldList,
                                                 std::u16string_view aDateFormat, bool aUseHeaders) {
  // The braces fill TfwCSVTransferNames by position, and all five members are string views, so a
  // swapped pair would still compile.
  return TransferTable(*this, u"Import Table started ",
                       {aTableFileName, aFileName, aStoreName, aCommaFieldList, aDateFormat}, true, aUseHeaders);
}

std::u16string TfwDBObject::ExportToTableToCSV(std::u16string_view aTableFileName, std::u16string_view aFileName,
                                               std::u16string_view aStoreName, std::u16string_view aCommaFieldList,
                                               std::u16string_view aDateFormat, bool aUseHeaders) {
  return TransferTable(*this, u"Export Table started ",
                       {aTableFileName, aFileName, aStoreName, aCommaFieldList, aDateFormat}, false, aUseHeaders);
}

}  // namespace kvr
