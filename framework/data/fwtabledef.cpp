// The table-definition report of the database object (declared in uDB.h) and the view it reads.
#include "framework/data/fwcatalogsql.h"

#include "engine/base/kvrstredit.h"
#include "framework/data/fwdataservices.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uidialogs.h"

#include <exception>
#include <string>
#include <vector>

namespace kvr {

namespace {

// The pieces of markup in which the two report forms differ; the report code is otherwise shared.
struct TTableDefMarkers {
  std::u16string_view BoldStart, BoldEnd, LineBreak, Rule;
};
constexpr TTableDefMarkers TableDefHTML{u"<b>", u"</b>", u"<br>", u"<hr>"};
// Plain text wraps headings in SQL comment marks and uses a carriage return for both the line
// break and the rule.
constexpr TTableDefMarkers TableDefText{u" /* ", u" */ ", u"\r", u"\r"};

// Opens a report read on the shared query; false (the failure in the message log) when it did not open.
bool TableDefOpen(TfwQuery& Q, std::u16string_view aSQL, const std::u16string& aTableName) {
  TfwQueryRunnerOver Runner(&Q, false);
  try {
    // The table name is bound as parameter T, so a quote inside it needs no escaping.
    return Runner.Execute(aSQL, {TfwQueryParam{u"T", aTableName}});
  } catch (const std::exception& E) {
    // The query is shared, so a failed read must not leave it open or prepared for the next user.
    Q.CloseUnprepare();
    if (DBHooks().AddSQLToMessageLog) DBHooks().AddSQLToMessageLog(std::u16string(aSQL), fwErrorText(E));
    return false;
  }
}

// A missing column and a null value both come back as empty text, so callers need only one test.
std::u16string TableDefField(TfwQuery& Q, std::u16string_view aField) {
  TField* F = Q.FindField(aField);
  return F == nullptr || F->IsNull() ? std::u16string() : F->AsString();
}

}  // namespace

// Builds one line per column, for example: Name (VARCHAR<50>) [NN]. A precision of 10 without a
// scale shows as <10, 0>. Each nullable part has its own CASE because joining a null would turn
// the whole line into null. Long expressions are cut, defaults at 40 characters and the others at
// 100.
std::u16string TableColumnsViewSQL() {
  return u"CREATE VIEW System_TableColumns AS SELECT TableName, \"Name\" + ' (' + UPPER(\"Type\") + \r"
         u" CASE WHEN \"Length\" IS NULL THEN '' ELSE '<' + CAST(\"Length\" AS VARCHAR(20)) + '>' END + \r"
         u" CASE WHEN \"Precision\" IS NULL THEN '' WHEN \"Scale\" IS NULL THEN '<' + CAST(\"Precision\" AS "
         u"VARCHAR(20)) + ', 0>' \r"
         u"   ELSE '<' + CAST(\"Precision\" AS VARCHAR(20)) + ', ' + CAST(\"Scale\" AS VARCHAR(20)) + '>' END + ')' + \r"
         u" CASE WHEN Nullable = FALSE THEN ' [NN]' ELSE '' END + \r"
         u" CASE WHEN GenerateExpr IS NULL THEN '' ELSE ' [Generated ' + CAST(SUBSTRING(GenerateExpr FROM 1 FOR 100) AS "
         u"VARCHAR(100)) + ']' END + \r"
         u" CASE WHEN ComputeExpr IS NULL THEN '' ELSE ' [Computed ' + CAST(SUBSTRING(ComputeExpr FROM 1 FOR 100) AS "
         u"VARCHAR(100)) + ']' END + \r"
         u" CASE WHEN DefaultExpr IS NULL THEN '' ELSE ' DEFAULT ' + CAST(SUBSTRING(DefaultExpr FROM 1 FOR 40) AS "
         u"VARCHAR(40)) END + \r"
         u" CASE WHEN Description IS NULL OR Description = '' THEN '' ELSE ' DESCRIPTION ''' + Description + '''' END "
         u"AS ColumnText \r"
         u"FROM Information.TableColumns ORDER BY TableName, OrdinalPos";
}

// Builds four sections in turn, all on the one shared query, so each read is closed before the
// next opens. The result is empty when the column view can't be read.
std::u16string TfwDBObject::TableDefinition(std::u16string_view aTableName, bool asHTML) {
  const TTableDefMarkers& M = asHTML ? TableDefHTML : TableDefText;
  const std::u16string Table(aTableName);
  TfwQuery& Q = *ExecQ();
  auto Bold = [&](std::u16string_view Text) {
    return std::u16string(M.BoldStart) + std::u16string(Text) + std::u16string(M.BoldEnd);
  };
  const std::u16string Break(M.LineBreak);

  // Opening the query doubles as the test for the view. Even after the view is created the result
  // is empty, so the caller has to ask again to get the report.
  if (!TableDefOpen(Q, u"SELECT ColumnText FROM System_TableColumns WHERE TableName = :T", Table)) {
    if (MessageDlg(u"Unable to return table definition, \"System_TableColumns\" View does not exist, create it now?",
                   mtConfirmation, mbYesNo) == mrYes)
      ExecData(TableColumnsViewSQL());
    return u"";
  }
  std::u16string Result = Bold(u"FIELD DEFINITIONS") + Break;
  for (Q.First(); !Q.Eof(); Q.Next()) Result += Q.Fields(0)->AsString() + Break;
  Q.CloseUnprepare();

  Result += std::u16string(M.Rule) + Bold(u"INDEX DEFINITIONS") + Break;
  bool Any = false;
  if (TableDefOpen(Q,
                   u"SELECT Name, CreateSQL FROM Information.Indexes WHERE TableName = :T AND Name <> 'PrimaryKey' "
                   u"AND CreateSQL IS NOT NULL ORDER BY TableName, Name",
                   Table))
    for (Q.First(); !Q.Eof(); Q.Next()) {
      const std::u16string Name = TableDefField(Q, u"Name");
      const std::u16string Head =
          u"CREATE INDEX " + QuoteString(Name, u'"') + u" ON " + QuoteString(Table, u'"') + u" ";
      std::u16string Definition = TableDefField(Q, u"CreateSQL");
      // Strips the part the report already shows: for index "ByDate" on "Orders", CREATE INDEX
      // "ByDate" ON "Orders" ("Date") leaves ("Date"). A statement that begins otherwise, such as
      // one for a unique index, is kept whole.
      if (Definition.starts_with(Head)) Definition.erase(0, Head.size());
      // Skipped before Any is set, so a table with only blank definitions still reports that it
      // has no indexes.
      if (Definition.empty()) continue;
      Result += Bold(Name) + u" " + Definition + Break;
      Any = true;
    }
  // Also reached after a failed open; the section then reads as having no indexes, and the reason
  // is found only in the message log.
  Q.CloseUnprepare();
  if (!Any) Result += u"NO INDEXES DEFINED " + Break;

  Result += std::u16string(M.Rule) + Bold(u"CONSTRAINT DEFINITIONS") + Break;
  Any = false;
  if (TableDefOpen(Q,
                   u"SELECT Name, \"Type\", EnforcingIndex, TargetTable FROM Information.Constraints "
                   u"WHERE TableName = :T AND Name <> 'PrimaryKey' ORDER BY Name",
                   Table))
    for (Q.First(); !Q.Eof(); Q.Next()) {
      // A type "Foreign Key" with index "FK_Cust" and target Customers becomes FOREIGN KEY
      // ("FK_Cust") REFERENCES Customers ("ID").
      std::u16string Definition = UpperCaseStr(TableDefField(Q, u"Type")) + u" (" +
                                  QuoteString(TableDefField(Q, u"EnforcingIndex"), u'"') + u")";
      const std::u16string Target = TableDefField(Q, u"TargetTable");
      if (!Target.empty()) Definition += u" REFERENCES " + Target;
      Definition += u" (\"ID\")";
      Result += u"CONSTRAINT " + TableDefField(Q, u"Name") + u" " + Definition + Break;
      Any = true;
    }
  Q.CloseUnprepare();
  if (!Any) Result += u"NO CONSTRAINTS DEFINED " + Break;

  Result += std::u16string(M.Rule) + Bold(u"TRIGGER DEFINITIONS") + Break;
  Any = false;
  if (TableDefOpen(Q,
                   u"SELECT Name, ActionTime, ActionType, CreateSQL FROM Information.Triggers WHERE TableName = :T "
                   u"ORDER BY OrdinalPos",
                   Table))
    for (Q.First(); !Q.Eof(); Q.Next()) {
      const std::u16string Name = TableDefField(Q, u"Name");
      const std::u16string Heading = QuoteString(Name, u'"') + u" (" + UpperCaseStr(TableDefField(Q, u"ActionTime")) +
                                     u" " + UpperCaseStr(TableDefField(Q, u"ActionType")) + u") ON ";
      std::u16string Definition = TableDefField(Q, u"CreateSQL");
      const std::u16string Head = u"TRIGGER " + QuoteString(Name, u'"') + u"\r\n";
      // Searches instead of testing the start, because CREATE stands before the word TRIGGER.
      // Everything through the name and its line break goes, leaving the body; without a match the
      // full statement stays.
      if (const size_t At = Definition.find(Head); At != std::u16string::npos) Definition.erase(0, At + Head.size());
      // Only carriage returns are replaced, so a line feed after one remains in the output. In
      // plain text the break is itself a carriage return and the body is unchanged.
      Result += u"TRIGGER " + Heading + Table + Break + ReplaceAllStr(Definition, u"\r", Break, false) + Break;
      Any = true;
    }
  Q.CloseUnprepare();
  if (!Any) Result += u"NO TRIGGERS DEFINED " + Break;
  return Result;
}

}  // namespace kvr
