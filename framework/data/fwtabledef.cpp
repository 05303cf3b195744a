// The table-definition report of the database object (declared in uDB.h) and the view it reads.
#include "framework/data/fwcatalogsql.h"

#include "engine/base/kvrstredit.h"
#include "engine/sql/kvrsqlbuild.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uidialogs.h"

#include <string>
#include <vector>

namespace kvr {

namespace {

struct TTableDefMarkers {
  std::u16string_view BoldStart, BoldEnd, LineBreak, Rule;
};
constexpr TTableDefMarkers TableDefHTML{u"<b>", u"</b>", u"<br>", u"<hr>"};
constexpr TTableDefMarkers TableDefText{u" /* ", u" */ ", u"\r", u"\r"};

}  // namespace

std::u16string TableColumnsViewSQL() {
  return u"CREATE VIEW System_TableColumns AS SELECT TableName, \"Name\" + ' (' + UPPER(\"Type\") + \r"
         u" CASE WHEN \"Length\" IS NULL THEN '' ELSE '<' + CAST(\"Length\" AS VARCHAR(20)) + '>' END + \r"
         u" CASE WHEN \"Precision\" IS NULL THEN ''\r"
         u"   WHEN \"Scale\" IS NULL THEN '<' + CAST(\"Precision\" AS VARCHAR(20)) + ', 0>'\r"
         u"   ELSE '<' + CAST(\"Precision\" AS VARCHAR(20)) + ', ' + CAST(\"Scale\" AS VARCHAR(20)) + '>'\r"
         u" END + ')' + \r"
         u" CASE WHEN Nullable = FALSE THEN ' [NN]' ELSE '' END + \r"
         u" CASE WHEN GenerateExpr IS NULL THEN ''\r"
         u"   ELSE ' [Generated ' + CAST(SUBSTRING(GenerateExpr FROM 1 FOR 100) AS VARCHAR(100)) + ']' END + \r"
         u" CASE WHEN ComputeExpr IS NULL THEN ''\r"
         u"   ELSE ' [Computed ' + CAST(SUBSTRING(ComputeExpr FROM 1 FOR 100) AS VARCHAR(100)) + ']' END + \r"
         u" CASE WHEN DefaultExpr IS NULL THEN ''\r"
         u"   ELSE ' DEFAULT ' + CAST(SUBSTRING(DefaultExpr FROM 1 FOR 40) AS VARCHAR(40)) END + \r"
         u" CASE WHEN Description IS NULL OR Description = '' THEN ''\r"
         u"   ELSE ' DESCRIPTION ''' + Description + '''' END AS ColumnText\r"
         u"FROM Information.TableColumns ORDER BY TableName, OrdinalPos";
}

std::u16string TfwDBObject::TableDefinition(std::u16string_view aTableName, bool asHTML) {
  const TTableDefMarkers& M = asHTML ? TableDefHTML : TableDefText;
  const std::u16string Table(aTableName);
  const std::vector<TfwQueryParam> TableParam{TfwQueryParam{u"T", Table}};
  TfwQuery& Q = *ExecQ();
  auto Bold = [&](std::u16string_view Text) {
    return std::u16string(M.BoldStart) + std::u16string(Text) + std::u16string(M.BoldEnd);
  };
  const std::u16string Break(M.LineBreak);
  // Catalog texts hold "<", ">" and quotes of their own (the column lengths too): escaped for HTML.
  auto Out = [asHTML](std::u16string_view Text) { return asHTML ? HtmlEscape(Text) : std::u16string(Text); };

  if (!OpenCatalogRead(Q, u"SELECT ColumnText FROM System_TableColumns WHERE TableName = :T", TableParam)) {
    if (MessageDlg(u"Unable to return table definition, \"System_TableColumns\" View does not exist, create it now?",
                   mtConfirmation, mbYesNo) == mrYes)
      ExecData(TableColumnsViewSQL());
    return u"";
  }
  std::u16string Result = Bold(u"FIELD DEFINITIONS") + Break;
  for (Q.First(); !Q.Eof(); Q.Next()) Result += Out(Q.Fields(0)->AsString()) + Break;
  Q.CloseUnprepare();

  Result += std::u16string(M.Rule) + Bold(u"INDEX DEFINITIONS") + Break;
  bool Any = false;
  if (OpenCatalogRead(Q,
                   u"SELECT Name, CreateSQL FROM Information.Indexes WHERE TableName = :T AND Name <> 'PrimaryKey' "
                   u"AND CreateSQL IS NOT NULL ORDER BY TableName, Name",
                   TableParam))
    for (Q.First(); !Q.Eof(); Q.Next()) {
      const std::u16string Name = CatalogText(Q, u"Name");
      const std::u16string Head =
          u"CREATE INDEX " + QuoteIdentifier(Name) + u" ON " + QuoteIdentifier(Table) + u" ";
      std::u16string Definition = CatalogText(Q, u"CreateSQL");
      if (Definition.starts_with(Head)) Definition.erase(0, Head.size());
      if (Definition.empty()) continue;
      Result += Bold(Out(Name)) + u" " + Out(Definition) + Break;
      Any = true;
    }
  Q.CloseUnprepare();
  if (!Any) Result += u"NO INDEXES DEFINED " + Break;

  Result += std::u16string(M.Rule) + Bold(u"CONSTRAINT DEFINITIONS") + Break;
  Any = false;
  if (OpenCatalogRead(Q,
                   u"SELECT Name, \"Type\", EnforcingIndex, TargetTable FROM Information.Constraints "
                   u"WHERE TableName = :T AND Name <> 'PrimaryKey' ORDER BY Name",
                   TableParam))
    for (Q.First(); !Q.Eof(); Q.Next()) {
      std::u16string Definition = UpperCaseStr(CatalogText(Q, u"Type")) + u" (" +
                                  QuoteIdentifier(CatalogText(Q, u"EnforcingIndex")) + u")";
      const std::u16string Target = CatalogText(Q, u"TargetTable");
      if (!Target.empty()) Definition += u" REFERENCES " + Target;
      Definition += u" (\"ID\")";
      Result += Out(u"CONSTRAINT " + CatalogText(Q, u"Name") + u" " + Definition) + Break;
      Any = true;
    }
  Q.CloseUnprepare();
  if (!Any) Result += u"NO CONSTRAINTS DEFINED " + Break;

  Result += std::u16string(M.Rule) + Bold(u"TRIGGER DEFINITIONS") + Break;
  Any = false;
  if (OpenCatalogRead(Q,
                   u"SELECT Name, ActionTime, ActionType, CreateSQL FROM Information.Triggers WHERE TableName = :T "
                   u"ORDER BY OrdinalPos",
                   TableParam))
    for (Q.First(); !Q.Eof(); Q.Next()) {
      const std::u16string Name = CatalogText(Q, u"Name");
      const std::u16string Heading = QuoteIdentifier(Name) + u" (" + UpperCaseStr(CatalogText(Q, u"ActionTime")) +
                                     u" " + UpperCaseStr(CatalogText(Q, u"ActionType")) + u") ON ";
      std::u16string Definition = CatalogText(Q, u"CreateSQL");
      const std::u16string Head = u"TRIGGER " + QuoteIdentifier(Name) + u"\r\n";
      if (const size_t At = Definition.find(Head); At != std::u16string::npos) Definition.erase(0, At + Head.size());
      Result += Out(u"TRIGGER " + Heading + Table) + Break +
                ReplaceAllStr(Out(Definition), u"\r", Break, false) + Break;
      Any = true;
    }
  Q.CloseUnprepare();
  if (!Any) Result += u"NO TRIGGERS DEFINED " + Break;
  return Result;
}

}  // namespace kvr
