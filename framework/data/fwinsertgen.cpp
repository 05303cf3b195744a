/*
 * Writes INSERT statements from a table's catalog entries, in two forms.
 * GenerateInsertSQLFromTableName gives one statement with a named parameter per column, reading
 * the catalog through the shared query, which is closed between its uses.
 * GenerateInsertRowSQLFromTableName gives a script with one statement per row, its values spelled
 * out by ValueLiteral from the column's declared type. It works on a table and query of its own,
 * so the shared query is left alone.
 */
#include "framework/data/fwinsertgen.h"

#include "engine/base/kvrstredit.h"
#include "engine/components/kvrcompdatabase.h"
#include "engine/components/kvrcompliterals.h"
#include "engine/components/kvrtable.h"
#include "engine/sql/kvrsqlbuild.h"
#include "engine/values/kvrtype.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "platform/component/cmpclock.h"
#include "platform/data/dbfields.h"
#include "platform/data/dbparams.h"
#include "platform/rtl/rtlformat.h"
#include "platform/ui/uidialogs.h"

#include <memory>

namespace kvr {

namespace {

// Closes the running literal, adds the concatenation bars and opens the next piece on an indented
// line, so the engine joins the pieces back into one value. The binary break must also repeat the
// X, as each piece is a literal in its own right.
constexpr std::u16string_view TextBreak = u"' ||\r\n                  '";
constexpr std::u16string_view BinaryBreak = u"' ||\r\n                  X'";

// The first column of the one-parameter query's first row, empty for none.
std::u16string FirstText(TfwQuery& Q) {
  // The caller sets the text and parameters first. If Open or the read raises, the close below is
  // skipped and falls to the caller, as ReadList does.
  Q.Open();
  std::u16string Result = Q.IsEmpty() ? std::u16string() : Q.Fields(0)->AsString();
  Q.CloseUnprepare();
  return Result;
}

// Year-month intervals are read as a 32-bit count and day-time intervals as a 64-bit one, each
// turned into text by the field's own interval type. Empty text becomes a bare NULL, since the
// INTERVAL keyword needs a quoted value after it.
std::u16string IntervalLiteral(TKVRTable& aTable, TField& aField, int32_t aType, int32_t aSubType) {
  std::u16string Text;
  if (aType == dtYearMonthInterval)
    Text = TKVRSQLLiterals::YearMonthIntervalToSQLStr(aField.AsInteger(),
                                                      aTable.GetYearMonthIntervalTypeForField(aField.FieldName()));
  else
    Text = TKVRSQLLiterals::DayTimeIntervalToSQLStr(aField.AsLargeInt(),
                                                    aTable.GetDayTimeIntervalTypeForField(aField.FieldName()));
  if (Text.empty()) return u"NULL";
  return u"INTERVAL " + TKVRSQLLiterals::QuotedSQLStr(Text) + u" " + GetIntervalSubTypeSQL(aType, aSubType);
}

// The literal of one value by the column's declared type name.
std::u16string ValueLiteral(TKVRTable& aTable, TField& aField, std::u16string_view aTypeName) {
  int32_t Type = 0;
  int32_t SubType = 0;
  ParseDataTypeName(aTypeName, Type, SubType);
  switch (Type) {
    case dtLargeObject:
      // Large objects are the only values that are wrapped: text ones as quoted strings, the rest
      // as hex digits.
      if (IsTextType(Type, SubType))
        return WrapInsertLiteral(TKVRSQLLiterals::QuotedSQLStr(aField.AsString()), false);
      return WrapInsertLiteral(u"X'" + TKVRSQLLiterals::BinaryToSQLStr(aField.AsBytes()) + u"'", true);
    case dtBoolean: return TKVRSQLLiterals::BooleanToSQLStr(aField.AsBoolean());
    case dtSmallInt:
    case dtInteger:
    case dtBigInt: return FormatValues(u"%d", aField.AsLargeInt());
    case dtFloat: return TKVRSQLLiterals::FloatToSQLStr(aField.AsFloat());
    case dtDecimal: return TKVRSQLLiterals::CurrToSQLStr(aField.AsCurrency(), 0);
    case dtDate: return u"DATE '" + TKVRSQLLiterals::DateToSQLStr(aField.AsDateTime()) + u"'";
    case dtTime: return u"TIME '" + TKVRSQLLiterals::TimeToSQLStr(aField.AsDateTime(), true) + u"'";
    case dtTimeStamp: return u"TIMESTAMP '" + TKVRSQLLiterals::DateTimeToSQLStr(aField.AsDateTime(), true) + u"'";
    case dtYearMonthInterval:
    case dtDayTimeInterval: return IntervalLiteral(aTable, aField, Type, SubType);
    default: break;
  }
  // Types the switch does not name come here: dtByte as hex, and whatever is left as quoted text.
  if (Type == dtByte) return u"X'" + TKVRSQLLiterals::BinaryToSQLStr(aField.AsBytes()) + u"'";
  return TKVRSQLLiterals::QuotedSQLStr(aField.AsString());
}

}  // namespace

// A literal within the limit comes back unchanged. A longer binary one is stripped of its X and
// quotes before cutting: X'0A1B' has 7 characters, so substr(2, 4) would leave 0A1B. aBinary must
// match the literal's form, because that cut does not check for the prefix.
std::u16string WrapInsertLiteral(std::u16string_view aLiteral, bool aBinary) {
  if (aLiteral.size() <= static_cast<size_t>(fwInsertLineLimit)) return std::u16string(aLiteral);
  if (!aBinary) return WrapText(aLiteral, TextBreak, u" ,-\r\n", fwInsertLineLimit - 32, true);
  // Room for the indent before the value and the quote and bars after it; an even piece keeps
  // every byte's two hex digits together.
  constexpr size_t Piece = fwInsertLineLimit - 32;
  std::u16string Result;
  Result.reserve(aLiteral.size() + aLiteral.size() / Piece * BinaryBreak.size());
  // aLiteral is "X'<hex>'": cut only inside the hex digits.
  std::u16string_view Hex = aLiteral.substr(2, aLiteral.size() - 3);
  Result += u"X'";
  // The break goes between pieces, not before the first; the last piece may be shorter, as substr
  // stops at the end of the digits.
  for (size_t At = 0; At < Hex.size(); At += Piece) {
    if (At > 0) Result += BinaryBreak;
    Result += Hex.substr(At, Piece);
  }
  return Result + u"'";
}

std::u16string TfwDBObject::GenerateInsertSQLFromTableName(std::u16string_view aTableName, bool aIncludeID) {
  TfwQuery* Q = ExecQ();
  Q->CloseUnprepare();
  Q->SetSQLText(u" SELECT Name FROM Information.Dependencies WHERE ParentName = :TableName "
                u" AND DependentName LIKE '%Uniqu%' ");
  Q->ParamByName(u"TableName")->SetAsString(std::u16string(aTableName));
  std::u16string UniqueExclusion;
  try {
    Q->Open();
    if (!Q->IsEmpty()) {
      Q->First();
      const std::u16string First = Q->Fields(0)->AsString();
      ShowMessage(FormatValues(u"Table being duplicated contains a \"UNIQUE\" value constraint. \rThe Column \"%s\" "
                               u"must have a unique value.\rAs the system cannot guess a value that is unique, this "
                               u"column will be left blank.\rPlease add a value to \"%s\" once it is created.",
                               First, First));
      // Builds a condition that keeps these columns out of both lists: for Code and Serial it
      // reads AND NOT Name IN ('Code', 'Serial'). The message above names just the first of them.
      UniqueExclusion = u" AND NOT Name IN (";
      for (bool FirstName = true; !Q->Eof(); Q->Next(), FirstName = false)
        UniqueExclusion += (FirstName ? u"" : u", ") + TKVRSQLLiterals::QuotedSQLStr(Q->Fields(0)->AsString());
      UniqueExclusion += u") \r";
    }
  } catch (...) {
    Q->CloseUnprepare();
    throw;
  }
  Q->CloseUnprepare();
  // aIncludeID decides about ID alone; DateCreated, OID and FMID are left out either way, and so
  // are computed columns.
  const std::u16string Exclusions =
      (aIncludeID ? u" AND NOT Name IN ('DateCreated', 'OID', 'FMID') "
                  : u" AND NOT Name IN ('DateCreated', 'OID', 'ID', 'FMID') ") +
      UniqueExclusion + u" AND Computed IS NULL ";
  // Both lists go through the same FROM and conditions because INSERT pairs the columns and values
  // by position; a condition put on one list alone would shift the values against their columns.
  auto ReadList = [&](std::u16string_view Select) {
    Q->SetSQLText(std::u16string(Select) +
                  u"  FROM Information.TableColumns  WHERE TableName = :TableName  AND Generated IS NULL " + Exclusions);
    Q->ParamByName(u"TableName")->SetAsString(std::u16string(aTableName));
    try {
      return FirstText(*Q);
    } catch (...) {
      Q->CloseUnprepare();
      throw;
    }
  };
  // With the columns Name and Price, the list "Name,Price" becomes ":Name, :Price" here and "Name,
  // Price" in the next query. The leading ':' serves the first name, which has no comma before it.
  const std::u16string Params = ReadList(u" SELECT ':' + REPLACE(',' WITH ', :' IN List(Name)) as Names ");
  const std::u16string Columns = ReadList(u" SELECT REPLACE(',' WITH ', ' IN List(Name)) as Names ");
  if (Columns.empty()) {
    ShowMessage(FormatValues(u"Failed to find fields in the table: \"%s\", cannot create Insert SQL", aTableName));
    return {};
  }
  return u" INSERT INTO " + QuoteIdentifier(aTableName) + u" (" + Columns + u") VALUES (" + Params + u") ";
}

std::u16string TfwDBObject::GenerateInsertRowSQLFromTableName(std::u16string_view aTableName,
                                                              std::u16string_view aFilterStr, bool aSubstituteUID) {
  ShowTimedMessageFmt(u"Generating insert SQL for \"%s\" ... may take some time", aTableName);
  // This heading is an SQL comment, and it is the whole result when the table, or what the filter
  // leaves of it, has no rows.
  std::u16string Result =
      FormatValues(u"--FRAMEWORK GENERATED INSERT-SQL FOR TABLE \"%s\" %s --\r\r", aTableName,
                   TKVRSQLLiterals::DateToSQLStr(Clock().Now()));
  auto Table = std::make_unique<TKVRTable>(nullptr);
  Table->SetSessionName(SessionName());
  Table->SetDatabaseName(DB()->DatabaseName());
  Table->SetTableName(aTableName);
  if (!aFilterStr.empty()) {
    Table->SetFilterText(std::u16string(aFilterStr));
    Table->SetFiltered(true);
  }
  Table->Open();
  if (Table->IsEmpty()) return Result;
  auto Columns = std::make_unique<TfwQuery>(nullptr);
  Columns->SetSessionName(SessionName());
  Columns->SetDatabaseName(DB()->DatabaseName());
  Columns->SetSQLText(u"SELECT Name, Type FROM Information.TableColumns WHERE TableName = :TableName ");
  Columns->ParamByName(u"TableName")->SetAsString(std::u16string(aTableName));
  Columns->Open();
  if (!Columns->Active() || Columns->IsEmpty()) return Result;
  // The statement names no columns, so every column of the table must get a value, in table order.
  const std::u16string Insert = u"INSERT INTO " + QuoteIdentifier(aTableName) + u" VALUES (";
  const std::u16string OIDCall = u"OID(" + TKVRSQLLiterals::QuotedSQLStr(aTableName) + u")";
  int32_t Count = 0;
  for (Table->First(); !Table->Eof(); Table->Next(), ++Count) {
    Result += Insert;
    int32_t Position = 0;
    // Row number Position of Columns describes field number Position of Table, so the catalog rows
    // must come in the table's field order. The column query is rewound for each table row.
    for (Columns->First(); !Columns->Eof(); Columns->Next(), ++Position) {
      if (Position > 0) Result += u",\r    ";
      const std::u16string Name = Columns->Fields(0)->AsString();
      TField& Field = *Table->Fields(Position);
      // These names are matched by exact case and tested before IsNull, so their calls are written
      // even where the stored value is null. ID gets UID() only with aSubstituteUID, which gives
      // the copied row a new identity; otherwise its stored value is written. The null test must
      // stay ahead of ValueLiteral, which does not ask for null itself.
      if (Name == u"OID")
        Result += OIDCall;
      else if (Name == u"ID" && aSubstituteUID)
        Result += u"UID()";
      else if (Name == u"DateCreated")
        Result += u"Current_Timestamp";
      else if (Field.IsNull())
        Result += u"NULL";
      else
        Result += ValueLiteral(*Table, Field, Columns->Fields(1)->AsString());
    }
    // The "!" ends the row's statement, so that a script run can take the rows one by one.
    Result += u")!\r\r";
  }
  ShowTimedMessageFmt(u"Completed for %d records", Count);
  return Result;
}

}  // namespace kvr
