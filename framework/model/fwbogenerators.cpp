/*
 * Builds SQL text for one table out of what the catalog says about its columns and constraints,
 * without running the text it builds. Two readers copy catalog rows into vectors and release the
 * query, so a builder can read columns and then constraints one after the other. The builders join
 * those names into display, list, view, diary, search and summary scripts, leaving marks such as
 * "%d" and "%s" for a later step to fill. Nothing is kept between calls, so each script reflects
 * the catalog at the moment it is asked for.
 */
#include "framework/model/fwbogenerators.h"

#include "engine/base/kvrstredit.h"
#include "engine/base/kvrstring.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/model/fwbusinessobject.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlstrings.h"

#include <string>
#include <vector>

namespace kvr {

namespace {

// One column as the catalog names it. The builders compare Name exactly, letter case included, but
// compare Type without regard to case.
struct TGenColumn {
  std::u16string Name;
  std::u16string Type;
};

// One foreign key. DefaultViewScript uses Name as the name of the key column too, so a join
// depends on constraints being named after their columns.
struct TGenConstraint {
  std::u16string Name;
  std::u16string TargetTable;
};

// The table's columns in their table order.
std::vector<TGenColumn> GenColumns(const std::u16string& aTableName) {
  std::vector<TGenColumn> Result;
  TfwQuery* Q = ExecQWithTableName(
      u"SELECT Name, Type FROM Information.TableColumns WHERE TableName = :T ORDER BY OrdinalPos", aTableName);
  // A query that did not open gives an empty vector, so callers cannot tell an unreadable catalog
  // from a table without columns. The texts are copied out before the query is closed below.
  if (Q->Active())
    for (Q->First(); !Q->Eof(); Q->Next()) Result.push_back({Q->Fields(0)->AsString(), Q->Fields(1)->AsString()});
  Q->CloseUnprepare();
  return Result;
}

// The table's constraints that point at another table.
std::vector<TGenConstraint> GenForeignKeys(const std::u16string& aTableName) {
  std::vector<TGenConstraint> Result;
  TfwQuery* Q =
      ExecQWithTableName(u"SELECT Name, TargetTable FROM Information.Constraints WHERE TableName = :T", aTableName);
  if (Q->Active())
    for (Q->First(); !Q->Eof(); Q->Next()) {
      TGenConstraint C{Q->Fields(0)->AsString(), Q->Fields(1)->AsString()};
      // Constraints without a target are no foreign keys and are dropped. Trim serves the test
      // alone; the name is stored as it was read.
      if (!Trim(C.TargetTable).empty()) Result.push_back(std::move(C));
    }
  Q->CloseUnprepare();
  return Result;
}

// Compares case-sensitively. The size test must come first, because the unsigned subtraction would
// wrap for a text shorter than the tail. For "CustomerID" and "ID" it compares from position 10 -
// 2 = 8.
bool GenEndsWith(std::u16string_view aText, std::u16string_view aTail) {
  return aText.size() >= aTail.size() && aText.substr(aText.size() - aTail.size()) == aTail;
}

bool GenStartsWith(std::u16string_view aText, std::u16string_view aHead) {
  return aText.size() >= aHead.size() && aText.substr(0, aHead.size()) == aHead;
}

// Turns a key column into its base name: "CustomerID" gives "Customer". Callers check for the "ID"
// tail first; a text shorter than two characters gives an empty one.
std::u16string WithoutLastTwo(std::u16string_view aText) {
  return std::u16string(aText.substr(0, aText.size() >= 2 ? aText.size() - 2 : 0));
}

// A text literal: the value in single quotes, its own quotes doubled.
std::u16string GenLiteral(std::u16string_view aValue) { return QuoteString(aValue, u'\''); }

// The caption is given the alias "Name" whichever column supplied it, which is why
// DefaultListScript can sort by Name on a table that has only a Title.
std::u16string DisplayListBase(const std::u16string& aTableName) {
  return u" SELECT \r   " + DefaultCaptionExpression(aTableName) + u" as \"Name\", ID \r FROM \"" + aTableName +
         u"\" \r";
}

// Appends one INSERT. All three varying texts pass through GenLiteral here, so callers hand them
// over unquoted; quoting them beforehand would double the quotes twice.
void AddSearch(std::u16string& aScript, std::u16string_view aTableName, std::u16string_view aName,
               std::u16string_view aWhere) {
  aScript += u" INSERT INTO Searches (Name, SQLStr, Application, LinkTable, AuthorID) \r VALUES (" +
             GenLiteral(aName) + u", " + GenLiteral(aWhere) + u", 'General', " + GenLiteral(aTableName) +
             u", 1)! \r\r";
}

}  // namespace

std::u16string DefaultCaptionExpression(const std::u16string& aTableName) {
  // The columns are read afresh (the database object's column list is read once per connection and
  // would miss a table made since), matched by exact name as the column test matches them.
  const std::vector<TGenColumn> Columns = GenColumns(aTableName);
  auto Has = [&](std::u16string_view aName) {
    for (const TGenColumn& C : Columns)
      if (C.Name == aName) return true;
    return false;
  };
  if (Has(u"FullName")) return u" FullName ";
  if (Has(u"Title")) return u" \"Title\" ";
  if (Has(u"Name")) return u" \"Name\" ";
  // The number is cast so that the caption is text here too, as the diary script and the lists use
  // it in place of a name.
  if (Has(u"ID")) return u" CAST(\"ID\" as VARCHAR) ";
  return u"";
}

std::u16string DefaultDisplayScript(const std::u16string& aTableName) {
  return DisplayListBase(aTableName) + u" WHERE ID = %d ";
}

std::u16string DefaultListScript(const std::u16string& aTableName) {
  return DisplayListBase(aTableName) + u" ORDER BY Name ";
}

std::u16string DefaultViewScript(const std::u16string& aTableName, std::u16string_view aFirstLetter) {
  const std::u16string L(aFirstLetter);
  const std::vector<TGenColumn> Columns = GenColumns(aTableName);
  std::u16string ColumnPart;
  if (Columns.empty()) ColumnPart = u"    \r";
  // The comma follows every column but the last: ID and Name give "ID, " on one line and "Name" on
  // the next.
  for (size_t I = 0; I < Columns.size(); ++I)
    ColumnPart += u"    " + Columns[I].Name + (I + 1 < Columns.size() ? u", \r" : u"\r");
  std::u16string JoinPart;
  for (const TGenConstraint& C : GenForeignKeys(aTableName)) {
    // With the key CustomerID to Customers and the letter O, the join reads "LEFT JOIN Customers
    // Cu ON Cu.ID = O.CustomerID".
    const std::u16string A = C.TargetTable.substr(0, 2);
    JoinPart += u"  LEFT JOIN " + C.TargetTable + u" " + A + u" ON " + A + u".ID = " + L + u"." + C.Name + u" \r";
  }
  return u" SELECT \r" + ColumnPart + u" \r  FROM " + aTableName + u" " + L + u"\r" + JoinPart + u"\r%s";
}

// Memo, DateDone and PeopleID are written in without asking the catalog, so the script runs only
// on a table that has them. The numbered marks are out of order on purpose of BETWEEN, whose lower
// bound comes first: the period's start is the second argument and its end the first.
std::u16string DefaultDiaryScript(const std::u16string& aTableName, std::u16string_view aFirstLetter) {
  const std::u16string L(aFirstLetter);
  return u"--TEST SCRIPT, **assumes existence of DateDone** \rSELECT \r  ID, \r  CAST(" + GenLiteral(aTableName) +
         u" AS VARCHAR(40)) as Tablename, \r" + DefaultCaptionExpression(aTableName) + u" as Title, \r  COALESCE(" +
         L + u".Memo, '--no subject--') as Memo, \r  CAST(" + L + u".DateDone as TIMESTAMP) as DateStart, \r  CAST(" +
         L + u".DateDone as TIMESTAMP) as DateEnd, \r  True as ExecData, \r '' as Hint, \r  1 as StateID, \r"
         u"  Complete as ReadOnly \r\rFROM " +
         aTableName + u" " + L + u" \r  LEFT JOIN People P ON P.ID = " + L + u".PeopleID \r\rWHERE " + L +
         u".DateDone BETWEEN CAST(CAST('%1:s' AS TIMESTAMP) AS DATE)\rAND  CAST(CAST('%0:s' AS TIMESTAMP) AS DATE)";
}

std::u16string DefaultSearchesScriptOf(const std::u16string& aTableName) {
  const std::vector<TGenColumn> Columns = GenColumns(aTableName);
  auto Has = [&](std::u16string_view aName) {
    for (const TGenColumn& C : Columns)
      if (C.Name == aName) return true;
    return false;
  };
  std::u16string Script = u"    /**** DEFAULT SEARCHES FOR " + aTableName + u" ****/\r\r";
  AddSearch(Script, aTableName, u"All Records", u"");
  // The search texts are written plain here; AddSearch doubles their quotes for the literal.
  AddSearch(Script, aTableName, u"Search Date Edited",
            u"WHERE ID IN \r  ( SELECT LinkID FROM EditHistory \r   WHERE DateCreated BETWEEN DATE [MinDate] \r"
            u"   AND DATE [MaxDate] \r   AND UPPER(LinkTable) = UPPER(" +
                GenLiteral(aTableName) + u") ) ");
  // Stops at the first date column in table order, so a table with DateOrdered and DateShipped
  // gets a date search for DateOrdered alone.
  for (const TGenColumn& C : Columns)
    if (SameTextNoLocale(C.Type, u"DATE") || SameTextNoLocale(C.Type, u"TIMESTAMP")) {
      AddSearch(Script, aTableName, u"Search \"" + C.Name + u"\"",
                u"WHERE \"" + C.Name + u"\" BETWEEN DATE [MinDate] \r AND DATE [MaxDate] ");
      break;
    }
  if (Has(u"Current")) AddSearch(Script, aTableName, u"Current Only", u"WHERE Current = true ");
  if (Has(u"Complete")) AddSearch(Script, aTableName, u"Not Complete", u"WHERE Complete = false ");
  // Table order decides here, not the preference used for captions: if Name stands before
  // FullName, Name is the one searched.
  for (const TGenColumn& C : Columns)
    if (C.Name == u"FullName" || C.Name == u"Name") {
      AddSearch(Script, aTableName, u"Search " + C.Name, u"WHERE UPPER(\"" + C.Name + u"\") LIKE UPPER('%[STR ]%') ");
      break;
    }
  // CustomerID gives "Pick Customer" with "WHERE CustomerID = [BO Customer] ". StatusID has its
  // own search below, and columns ending in "TypeID" are left to the loop over the keys to Types.
  for (const TGenColumn& C : Columns)
    if (GenEndsWith(C.Name, u"ID") && C.Name != u"ID" && C.Name != u"StatusID" && !GenEndsWith(C.Name, u"TypeID")) {
      const std::u16string B = WithoutLastTwo(C.Name);
      AddSearch(Script, aTableName, u"Pick " + B, u"WHERE " + C.Name + u" = [BO " + B + u"] ");
    }
  if (Has(u"StatusID"))
    AddSearch(Script, aTableName, u"Pick Record StatusID", u"WHERE StatusID = [LUStatus " + aTableName + u"] ");
  // One pick list per column whose foreign key points at Types (the framework names the key after its
  // column).
  for (const TGenConstraint& C : GenForeignKeys(aTableName))
    if (SameTextNoLocale(C.TargetTable, u"Types")) {
      // A key named "OrderTypeID" and one named "OrderType" both give the base "OrderType", so
      // that adding "ID" in the clause yields the column name either way.
      const std::u16string B = GenEndsWith(C.Name, u"ID") ? WithoutLastTwo(C.Name) : C.Name;
      AddSearch(Script, aTableName, u"Pick " + B, u"WHERE " + B + u"ID = [LUTypes " + B + u" " + aTableName + u"] ");
    }
  return Script;
}

std::u16string DefaultViewsScriptOf(const std::u16string& aTableName, std::u16string_view aFirstLetter) {
  const std::u16string L(aFirstLetter);
  const std::vector<TGenColumn> Columns = GenColumns(aTableName);
  const std::u16string Header = u"    /*****  VIEW SCRIPTS FOR : " + aTableName + u"   *****/\r\r";
  std::u16string Sums;
  for (const TGenColumn& C : Columns)
    if (SameTextNoLocale(C.Type, u"DECIMAL") || SameTextNoLocale(C.Type, u"FLOAT"))
      Sums += u"  SUM(" + C.Name + u") as Sum" + C.Name + u",\r";
  if (Sums.empty()) return Header;
  // Drops the comma and the line end after the last sum, since FROM follows. The early return
  // above guarantees that there is something to cut.
  Sums.resize(Sums.size() - 2);
  const std::u16string Body = u"SELECT \r  %s,\r" + Sums + u"\rFROM " + aTableName + u"\rGROUP BY %s";
  // Works on a copy of Body, so the same text serves each view. The first mark takes the selected
  // expression and the last one the grouping: CustomerID with a sum over Amount becomes "SELECT
  // CustomerID, SUM(Amount) as SumAmount ... GROUP BY CustomerID".
  auto Filled = [&](std::u16string_view aSelect, std::u16string_view aGroup) {
    std::u16string Text = Body;
    const size_t First = Text.find(u"%s");
    Text.replace(First, 2, aSelect);
    Text.replace(Text.rfind(u"%s"), 2, aGroup);
    return Text;
  };
  std::u16string Script = Header;
  for (const TGenColumn& C : Columns)
    if (GenEndsWith(C.Name, u"ID") && C.Name != u"ID")
      Script += u"CREATE VIEW " + L + u"_" + WithoutLastTwo(C.Name) + u" AS " + Filled(C.Name, C.Name) + u"!\r\r";
  // Date columns are chosen by the start of their name, not by type. With the letter O,
  // DateOrdered gives the views O_WeekSumDateOrdered and O_MonthSumDateOrdered. The alias appears
  // only in the select part; the grouping repeats the bare expression.
  for (const TGenColumn& C : Columns)
    if (GenStartsWith(C.Name, u"Date") && C.Name != u"DateCreated") {
      Script += u"CREATE VIEW " + L + u"_WeekSum" + C.Name + u" AS " +
                Filled(u"YearWeek(" + C.Name + u") as YearWeek", u"YearWeek(" + C.Name + u")") + u"!\r\r";
      Script += u"CREATE VIEW " + L + u"_MonthSum" + C.Name + u" AS " +
                Filled(u"YearMonth(" + C.Name + u") as YearMonth", u"YearMonth(" + C.Name + u")") + u"!\r\r";
    }
  return Script;
}

}  // namespace kvr
