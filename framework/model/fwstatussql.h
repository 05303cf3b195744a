// The record command of the Status and Types query classes that writes the current row as an SQL
// script for another database (handed to the main window's SQL editor), and the scripts themselves.
// GUI thread only.
#pragma once

#include <string>

namespace kvr {

class TDataSet;

inline constexpr char16_t SfwIncludeIDQuestion[] =
    u"Include \"ID\" of the record?\rClick yes if you will be copying over data that uses this ID, otherwise click "
    u"\"no\".";

// The script that recreates the Status row aRow is on: the header line "-- QUORRA AUTOMATED SQL FOR <Name>
// <LINKTABLE> Status --" and one INSERT of (ID,) LogicalOrder, "Name", LinkTable, Description and Color,
// those of the columns the row has; texts as literals with their quotes doubled, NULL for a NULL value;
// ended by a line holding "!". ID only with aIncludeID.
std::u16string StatusRowToSQLScript(TDataSet& aRow, bool aIncludeID);
// The same for a Types row: (ID,) "Name", LinkTable, LinkField, Description, Color, the header ending
// "Type --".
std::u16string TypesRowToSQLScript(TDataSet& aRow, bool aIncludeID);

// Registers Reverse_Engineer_To_SQL as a record command of TStatusQ and TTypesQ, for the reverse-engineering
// level.
void RegisterStatusTypesRecordCommands();

}  // namespace kvr
