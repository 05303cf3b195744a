// The texts of the database object's CSV transfer: IMPORT and EXPORT TABLE statements over a file
// in an engine store, every name quoted as an identifier and the date format as a literal, so that
// no part of a name or format reaches the engine as SQL. Pure text work: any thread.
#pragma once

#include <string>
#include <string_view>

namespace kvr {

struct TfwCSVTransferNames {
  std::u16string_view Table;
  std::u16string_view FileName;
  std::u16string_view Store;
  // Comma-separated column names, used when the file has no header line.
  std::u16string_view CommaFieldList;
  std::u16string_view DateFormat;
};

// The statement moving the table from (aImport) or to the file; with aUseHeaders the file's first
// line names the columns and the column list is not used.
std::u16string CSVTransferStatement(const TfwCSVTransferNames& aNames, bool aImport, bool aUseHeaders);

}  // namespace kvr
