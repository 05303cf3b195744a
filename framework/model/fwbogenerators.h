// The default SQL of a new business object, written from the catalog of its table: the display, list,
// view and diary scripts, the saved searches as an INSERT script and the summary views as CREATE VIEW
// statements. Catalog reads go through the shared query with the table name as a parameter; columns
// come in their table order, constraints as the catalog lists them. A table name placed inside a
// generated text literal has its single quotes doubled. GUI thread only.
#pragma once

#include <string>
#include <string_view>

namespace kvr {

// The caption column of the table: " FullName ", " \"Title\" ", " \"Name\" " for the first of those
// columns the table has, else " CAST(\"ID\" as VARCHAR) " with an ID column, else empty.
std::u16string DefaultCaptionExpression(const std::u16string& aTableName);
// One record's caption (its "%d" takes the identity) and the names and identities of all records.
std::u16string DefaultDisplayScript(const std::u16string& aTableName);
std::u16string DefaultListScript(const std::u16string& aTableName);
// Every column, a LEFT JOIN per constraint with a target table (alias: the target's first two
// letters), the table aliased aFirstLetter, ending in the "%s" that takes a search's WHERE clause.
std::u16string DefaultViewScript(const std::u16string& aTableName, std::u16string_view aFirstLetter);
// The records as calendar entries over DateDone; "%1:s" and "%0:s" take the period's ends.
std::u16string DefaultDiaryScript(const std::u16string& aTableName, std::u16string_view aFirstLetter);
// The default saved searches of the table as INSERT statements into Searches, each ending "!".
std::u16string DefaultSearchesScriptOf(const std::u16string& aTableName);
// Summary views over the table's Decimal and Float columns, per key column and per week and month of
// each Date column (through the database's YearWeek and YearMonth functions), each ending "!"; the
// header alone when the table has no such column.
std::u16string DefaultViewsScriptOf(const std::u16string& aTableName, std::u16string_view aFirstLetter);

}  // namespace kvr
