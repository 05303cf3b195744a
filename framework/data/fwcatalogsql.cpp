/*
 * Writes SQL scripts that rebuild a business object or a resource in another database, from the
 * engine's catalog, the system tables and the resource list. Script statements end in "!", which
 * leaves ";" for the statements inside a trigger body. The catalog reads share the query from
 * ExecQ, so a result is copied into a string and the query closed before the next read opens. A
 * read that throws is logged and its part is left out or filled with defaults, while the rest of
 * the script is still built.
 */
#include "framework/data/fwcatalogsql.h"

#include "engine/base/kvrstredit.h"
#include "framework/data/fwdataservices.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uInputForms.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/shell/fwapplicationform.h"
#include "framework/shell/fwresources.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uicontrols.h"
#include "platform/ui/uidialogs.h"

#include <exception>
#include <string>
#include <vector>

namespace kvr {

namespace {

// A text placed between single quotes of a statement.
std::u16string CatLiteral(std::u16string_view aText) { return DoubleChar(u'\'', aText); }

// Runs a catalog or system-table read on the shared query with its :Name markers bound; false, with the
// failure in the message log, when it did not open.
bool CatOpen(TfwQuery& Q, std::u16string_view aSQL, const std::vector<TfwQueryParam>& aParams) {
  TfwQueryRunnerOver Runner(&Q, false);
  try {
    return Runner.Execute(aSQL, aParams);
  } catch (const std::exception& E) {
    // Leaves the query closed for the next read, and for callers that test Active() instead of the
    // returned value.
    Q.CloseUnprepare();
    if (DBHooks().AddSQLToMessageLog) DBHooks().AddSQLToMessageLog(std::u16string(aSQL), fwErrorText(E));
    return false;
  }
}

// The column's text; empty for a missing column or NULL.
std::u16string CatText(TfwQuery& Q, std::u16string_view aField) {
  TField* F = Q.FindField(aField);
  return F == nullptr || F->IsNull() ? std::u16string() : F->AsString();
}

// Zero for a missing column or NULL, so the statement being built gets a valid number either way.
int32_t CatInteger(TfwQuery& Q, std::u16string_view aField) {
  TField* F = Q.FindField(aField);
  return F == nullptr || F->IsNull() ? 0 : F->AsInteger();
}

// A Boolean column as an SQL value: TRUE, FALSE or NULL.
std::u16string CatFlag(TfwQuery& Q, std::u16string_view aField) {
  TField* F = Q.FindField(aField);
  if (F == nullptr || F->IsNull()) return u"NULL";
  return F->AsBoolean() ? u"True" : u"False";
}

// The names of a single column of rows, each as a quoted SQL literal, joined by ", ".
std::u16string CatQuotedList(TfwQuery& Q) {
  // Rows Net and Cust's give 'Net', 'Cust''s', ready to stand inside IN (...). No rows give an
  // empty text, which callers must test because IN () is not valid SQL.
  std::u16string Result;
  if (!Q.Active()) return Result;
  for (Q.First(); !Q.Eof(); Q.Next()) {
    if (!Result.empty()) Result += u", ";
    Result += u"'" + CatLiteral(Q.Fields(0)->AsString()) + u"'";
  }
  return Result;
}

// One statement of the trigger body. Its text is two quoted parts, with the deleted row's ID
// joined between them when the trigger runs: for Images, table Orders and ID 42 it executes DELETE
// FROM Images WHERE LinkID = 42 AND LinkTable = 'Orders'. aLiteralTable must arrive with its
// quotes already doubled for both levels; aEnd goes after the closing ";", where the callers put
// line breaks.
std::u16string CascadeDelete(std::u16string_view aSubTable, std::u16string_view aIDColumn,
                             std::u16string_view aTableColumn, const std::u16string& aLiteralTable,
                             std::u16string_view aEnd) {
  std::u16string Result = u" EXECUTE IMMEDIATE \r ' DELETE FROM ";
  Result += aSubTable;
  Result += u" WHERE ";
  Result += aIDColumn;
  Result += u" = ' + CAST(OLDROW.ID AS VARCHAR(20)) + \r ' AND ";
  Result += aTableColumn;
  Result += u" = ''" + aLiteralTable + u"'' '; ";
  Result += aEnd;
  return Result;
}

// The script's part of the stored settings of the section named after aName (blanks removed).
std::u16string ConfigSettingsSegments(TfwQuery& Q, std::u16string_view aName) {
  std::u16string Result;
  const std::u16string Section = ReplaceAllStr(aName, u" ", u"", false);
  if (!CatOpen(Q,
               u"SELECT SectionName, ElementName, \"Value\" FROM SystemDB.ConfigurationSettings "
               u"WHERE SectionName = :S ORDER BY ID",
               {TfwQueryParam{u"S", Section}}))
    return Result;
  // Taken before the loop because each heading states the total: three settings are headed "1 of
  // 3" to "3 of 3".
  const int32_t Count = Q.RecordCount();
  int32_t N = 0;
  for (Q.First(); !Q.Eof(); Q.Next()) {
    ++N;
    Result += u"-- SYSTEMDB CONFIG-SETTINGS SEGMENT " + IntToStr(N) + u" of " + IntToStr(Count) + u" --\r";
    Result += u" INSERT INTO SystemDB.ConfigurationSettings \r (SectionName, ElementName, \"Value\") \r VALUES \r ('" +
              CatLiteral(CatText(Q, u"SectionName")) + u"', '" + CatLiteral(CatText(Q, u"ElementName")) + u"', '" +
              CatLiteral(CatText(Q, u"Value")) + u"')!\r";
  }
  Q.CloseUnprepare();
  return Result;
}

}  // namespace

// Maps a field type to the column type written in SQL. The length counts for the string types
// alone: ftString with 40 gives VARCHAR(40), while ftInteger ignores it. A type without a case
// gives an empty text, so a caller must test for that before placing the result in a statement.
std::u16string ReturnFieldTypeAsString(TFieldType aFieldType, int32_t aLength) {
  switch (aFieldType) {
    case ftString:
    case ftFixedChar:
    case ftWideString: return u"VARCHAR(" + IntToStr(aLength) + u")";
    case ftSmallint:
    case ftInteger: return u"INTEGER";
    case ftBoolean: return u"BOOLEAN";
    case ftFloat: return u"FLOAT";
    case ftCurrency:
    case ftBCD: return u"DECIMAL(19, 4)";
    case ftDate: return u"DATE";
    case ftTime:
    case ftDateTime: return u"TIMESTAMP";
    case ftBlob: return u"BLOB";
    case ftMemo:
    case ftWideMemo: return u"CLOB";
    default: return u"";
  }
}

TfwCascadeDeleteLinks CascadeDeleteLinksOf(const TfwBusinessObject& aBO) {
  TfwCascadeDeleteLinks Links;
  Links.LinkToImages = aBO.LinkToImages;
  Links.LinkToComments = aBO.LinkToComments;
  Links.LinkToAddresses = aBO.LinkToAddresses;
  Links.LinkToEmailAddresses = aBO.LinkToEmailAddresses;
  Links.LinkToPhones = aBO.LinkToPhones;
  Links.AcceptsLinks = aBO.AcceptsLinks;
  Links.CreatesLinks = aBO.CreatesLinks;
  return Links;
}

// Builds the trigger that removes a row's sub-records before the row itself: one DELETE for each
// flag set, two for comments. The result is script text and nothing is altered here. The lookup
// below uses the shared query, so a caller must have finished with its own result first. With no
// flag set the result is empty.
std::u16string GenerateCascadeDeletesTrigger(std::u16string_view aTableName, const TfwCascadeDeleteLinks& aLinks) {
  const std::u16string Table(aTableName);
  // CREATE stands when there is no query, when the read fails, or when the table has no such
  // trigger.
  std::u16string Verb = u"CREATE";
  if (TfwQuery* Q = ExecQ()) {
    if (CatOpen(*Q,
                u"SELECT Name FROM Information.Triggers WHERE Name = 'CascadeLinkTableDeletes' AND TableName = :T",
                {TfwQueryParam{u"T", Table}}) &&
        !Q->IsEmpty())
      Verb = u"ALTER";
    Q->CloseUnprepare();
  }
  // The name sits in a literal of the statement text that the trigger runs, itself a literal: its
  // quotes are doubled for each of the two.
  const std::u16string Literal = CatLiteral(CatLiteral(Table));
  std::u16string Body;
  if (aLinks.LinkToImages) Body += u"\r\r" + CascadeDelete(u"Images", u"LinkID", u"LinkTable", Literal, u"");
  if (aLinks.LinkToComments) {
    Body += CascadeDelete(u"Comments", u"LinkID", u"LinkTable", Literal, u"");
    // File notes hang on the same owner as its comments and would be left behind.
    Body += CascadeDelete(u"FileNotes", u"LinkID", u"LinkTable", Literal, u"\r");
  }
  if (aLinks.LinkToAddresses) Body += CascadeDelete(u"Addresses", u"LinkID", u"LinkTable", Literal, u"\r");
  if (aLinks.LinkToEmailAddresses) Body += CascadeDelete(u"EmailAddresses", u"LinkID", u"LinkTable", Literal, u"\r");
  if (aLinks.LinkToPhones) Body += CascadeDelete(u"Phones", u"LinkID", u"LinkTable", Literal, u"\r");
  // A link row names two ends in separate columns, so an object with both flags needs both
  // deletes.
  if (aLinks.AcceptsLinks) Body += CascadeDelete(u"Links", u"EndID", u"EndTable", Literal, u"\r");
  if (aLinks.CreatesLinks) Body += CascadeDelete(u"Links", u"StartID", u"StartTable", Literal, u"\r");
  // Without this, a table with no flags would get a trigger with an empty body.
  if (Body.empty()) return Body;
  return u" " + Verb + u" TRIGGER \"CascadeLinkTableDeletes\" BEFORE DELETE ON " + QuoteString(Table, u'"') +
         u" \r BEGIN \r " + Body + u" \r END!\r";
}

std::u16string TfwDBObject::ReturnFieldTypeAsString(TFieldType aFieldType, int32_t aLength) {
  // The qualifier is needed: inside the member, the bare name would find the member itself and
  // recurse without end.
  return kvr::ReturnFieldTypeAsString(aFieldType, aLength);
}

// Builds the script from the parts ticked in the export form, ordered so that later parts can rely
// on earlier ones: functions, then the table with its indexes and triggers, then the data rows. A
// blank name or an unconfirmed form gives an empty text.
std::u16string TfwDBObject::ReverseEngineerBusinessObjectToSQL(std::u16string_view aName) {
  const std::u16string Name(Trim(aName));
  if (Name.empty()) {
    ShowMessage(u"No BusinessObject \"Name\" has been passed to this routing, exiting");
    return u"";
  }
  if (frmExportPicker == nullptr) frmExportPicker = Make<TfwBusObjExportForm>(this);
  // The form is made once and kept, so the flag is cleared before each showing; otherwise a
  // confirmation from an earlier export could pass for one given now.
  frmExportPicker->ActionConfirmed = false;
  frmExportPicker->ShowModal();
  if (!frmExportPicker->ActionConfirmed) return u"";
  const TfwBusObjExportForm& Picks = *frmExportPicker;
  TfwQuery& Q = *ExecQ();
  const std::vector<TfwQueryParam> NameParam{TfwQueryParam{u"N", Name}};
  // A marker is bound once: a second comparison with the name has its own.
  const std::vector<TfwQueryParam> NameParams{TfwQueryParam{u"N", Name}, TfwQueryParam{u"N2", Name}};
  const std::u16string Literal = CatLiteral(Name);
  std::u16string Result;

  if (Picks.cbFunctions->Checked()) {
    Result += u"-- QUORRA AUTOMATED SQL FOR BUSINESS OBJECT --\r-- \"" + Name + u"\" --\r";
    std::u16string Functions;
    // The first read finds the names of the functions, the second their source. DISTINCT keeps a
    // function used in several places from being listed repeatedly.
    if (CatOpen(Q,
                u"SELECT DISTINCT Name FROM Information.Dependencies WHERE (ParentName = :N OR "
                u"DependentParentName = :N2) AND Type = 'Function' AND Name <> 'UID'",
                NameParams))
      Functions = CatQuotedList(Q);
    Q.CloseUnprepare();
    if (!Functions.empty() &&
        CatOpen(Q, u"SELECT CreateSQL FROM Information.Functions WHERE Name IN (" + Functions + u") ORDER BY Name", {}) &&
        !Q.IsEmpty()) {
      Result += u"-- FUNCTIONS WHICH ARE CALLED BY " + Name + u" --\r";
      for (Q.First(); !Q.Eof(); Q.Next()) Result += Q.Fields(0)->AsString() + u"!\r";
    }
    Q.CloseUnprepare();
  }

  if (Picks.cbCreate->Checked()) {
    // The table decides this whole part: when it is not found, its indexes, triggers and cascade
    // trigger are skipped too.
    if (CatOpen(Q, u"SELECT CreateSQL FROM Information.Tables WHERE UPPER(Name) = UPPER(:N)", NameParam) &&
        !Q.IsEmpty()) {
      Result += u"-- MAIN CREATE SCRIPT FOR " + Name + u" --\r" + Q.Fields(0)->AsString() + u"!\r";
      Q.CloseUnprepare();
      // Each index statement keeps its own commas (multi-column indexes).
      std::u16string Indexes;
      // Indexes owned by a constraint are left out, since they come into being with the constraint
      // and not by a statement of their own.
      if (CatOpen(Q,
                  u"SELECT CreateSQL FROM Information.Indexes WHERE TableName = :N AND OwnerConstraint IS NULL "
                  u"AND CreateSQL IS NOT NULL ORDER BY Name",
                  NameParam))
        for (Q.First(); !Q.Eof(); Q.Next()) Indexes += (Indexes.empty() ? u"" : u"\r\r") + Q.Fields(0)->AsString() + u"!";
      Q.CloseUnprepare();
      if (!Indexes.empty()) Result += u"\r" + Indexes + u"\r\r";
      std::u16string Triggers;
      if (CatOpen(Q, u"SELECT CreateSQL FROM Information.Triggers WHERE TableName = :N ORDER BY OrdinalPos",
                  NameParam))
        for (Q.First(); !Q.Eof(); Q.Next())
          Triggers += (Triggers.empty() ? u"" : u"\r") + Q.Fields(0)->AsString() + u"\r!";
      Q.CloseUnprepare();
      if (!Triggers.empty()) Result += u"\r" + Triggers + u"\r\r";
      // After the table's own triggers: when the table has the cascade trigger already, the catalog's
      // CREATE above makes it in a new database and this ALTER brings it up to the object's flags.
      if (TfwBusinessObject* BO = BusObjByName(Name))
        Result += GenerateCascadeDeletesTrigger(Name, CascadeDeleteLinksOf(*BO));
    }
    Q.CloseUnprepare();
  }

  if (Picks.cbBO->Checked()) {
    // A missing row still gives its statement, with empty texts and zero numbers.
    CatOpen(Q, u"SELECT * FROM BusinessObjects WHERE UPPER(Name) = UPPER(:N)", NameParam);
    // Tells a row from a failed or empty read, for which the three helpers below write '', 0 and
    // NULL. With a row they read from the open query, so it must not be closed or reused until the
    // value list is finished.
    const bool Found = Q.Active() && !Q.IsEmpty();
    auto Text = [&](std::u16string_view F) { return u"'" + CatLiteral(Found ? CatText(Q, F) : u"") + u"'"; };
    auto Number = [&](std::u16string_view F) { return IntToStr(Found ? CatInteger(Q, F) : 0); };
    auto Flag = [&](std::u16string_view F) { return Found ? CatFlag(Q, F) : std::u16string(u"NULL"); };
    // Columns and Values pair by position, sixteen of each in the same order. A column added to
    // one needs its value at the same place in the other.
    std::u16string Columns =
        u"Name, Color, BusObjType, AddNewButton, LinkToImages, LinkToComments, LinkToAddresses, LinkToPhones, "
        u"SecurityLevel, Icon, DisplayScript, ListScript, ViewScript, DiaryScript, SummaryScript, Settings";
    std::u16string Values = Text(u"Name") + u", " + Number(u"Color") + u", " + Text(u"BusObjType") + u", " +
                            Flag(u"AddNewButton") + u", " + Flag(u"LinkToImages") + u", " + Flag(u"LinkToComments") +
                            u", " + Flag(u"LinkToAddresses") + u", " + Flag(u"LinkToPhones") + u", " +
                            Number(u"SecurityLevel") + u", " + Number(u"Icon") + u", " + Text(u"DisplayScript") +
                            u", " + Text(u"ListScript") + u", " + Text(u"ViewScript") + u", " + Text(u"DiaryScript") +
                            u", " + Text(u"SummaryScript") + u", " + Text(u"Settings");
    // The row's other sub-record flags, so that the copy cascades its deletes as the original does.
    for (std::u16string_view F : {u"LinkToEmailAddresses", u"AcceptsLinks", u"CreatesLinks"})
      if (Found && Q.FindField(F) != nullptr) {
        Columns += u", " + std::u16string(F);
        Values += u", " + Flag(F);
      }
    Result += u"-- INSERT BUSINESS OBJECTS DATA RECORD " + Name + u" --\rINSERT INTO \"BusinessObjects\"\r(" +
              Columns + u")\r VALUES\r(" + Values + u")!\r";
    Q.CloseUnprepare();
  }

  if (Picks.cbSearches->Checked()) {
    auto Search = [&](const std::u16string& SearchName, const std::u16string& SQLStr) {
      return u"-- INSERT SEARCHES DATA RECORDS --\rINSERT INTO Searches\r(LinkTable, Name, SQLStr)\r VALUES\r('" +
             Literal + u"', '" + CatLiteral(SearchName) + u"', '" + CatLiteral(SQLStr) + u"')!\r";
    };
    bool Any = false;
    if (CatOpen(Q, u"SELECT Name, SQLStr FROM Searches WHERE UPPER(LinkTable) = UPPER(:N) ORDER BY ID", NameParam))
      for (Q.First(); !Q.Eof(); Q.Next()) {
        Result += Search(CatText(Q, u"Name"), CatText(Q, u"SQLStr"));
        Any = true;
      }
    Q.CloseUnprepare();
    // An object without searches still gets one, "All Records", with an empty SQL text.
    if (!Any) Result += Search(u"All Records", u"");
  }

  if (Picks.cbTypes->Checked()) {
    // The catalog names the fields that depend on Types, and the second read takes the rows of
    // those fields alone. With Priority and Category found, the filter reads LinkField IN
    // ('Category', 'Priority'); with none found, the part is left out.
    std::u16string Fields;
    if (CatOpen(Q,
                u"SELECT DISTINCT DependentName FROM Information.Dependencies WHERE (ParentName = :N OR "
                u"DependentParentName = :N2) AND Type = 'Table' AND Name = 'Types'",
                NameParams))
      Fields = CatQuotedList(Q);
    Q.CloseUnprepare();
    if (!Fields.empty() &&
        CatOpen(Q,
                u"SELECT Name, LinkField, LinkTable FROM Types WHERE UPPER(LinkTable) = UPPER(:N) AND LinkField IN (" +
                    Fields + u") ORDER BY ID",
                NameParam) &&
        !Q.IsEmpty()) {
      Result += u"-- INSERT TYPES DATA RECORDS --\r";
      for (Q.First(); !Q.Eof(); Q.Next())
        Result += u"INSERT INTO Types\r(Name, LinkField, LinkTable)\r VALUES\r('" + CatLiteral(CatText(Q, u"Name")) +
                  u"', '" + CatLiteral(CatText(Q, u"LinkField")) + u"', '" + CatLiteral(CatText(Q, u"LinkTable")) +
                  u"') !\r";
    }
    Q.CloseUnprepare();
  }

  if (Picks.cbStatus->Checked()) {
    if (CatOpen(Q, u"SELECT Name, LogicalOrder, LinkTable FROM Status WHERE UPPER(LinkTable) = UPPER(:N) ORDER BY ID",
                NameParam) &&
        !Q.IsEmpty()) {
      Result += u"-- INSERT STATUS DATA RECORDS --\r";
      for (Q.First(); !Q.Eof(); Q.Next())
        Result += u"INSERT INTO Status\r(Name, LogicalOrder, LinkTable)\r VALUES\r('" + CatLiteral(CatText(Q, u"Name")) +
                  u"', " + IntToStr(CatInteger(Q, u"LogicalOrder")) + u", '" + CatLiteral(CatText(Q, u"LinkTable")) +
                  u"') !\r";
    }
    Q.CloseUnprepare();
  }

  if (Picks.cbResources->Checked()) {
    TfwResourcesQ* Resources = ResourcesQ();
    // An inactive resource list is passed over, not opened. The loop moves the list's current row,
    // and LinkTable must equal the name exactly, case included.
    if (Resources->Active())
      for (Resources->First(); !Resources->Eof(); Resources->Next()) {
        const TfwResource& R = Resources->Resource();
        if (R.LinkTable == Name) Result += u"-- RESOURCES DATA RECORD \"" + Name + u"\" --\r" + R.ReverseEngineerSQL();
      }
    Result += ConfigSettingsSegments(Q, Name);
  }
  Q.CloseUnprepare();
  return Result;
}

// Joins a heading, the SQL of each resource whose name equals aName exactly, and the settings
// stored under that name. Rows sharing the name, as in a multi-record dashboard, go out in list
// order. The heading is written even when nothing matches, so the result is never empty, and
// ReverseEngineerResourceToSQL relies on that.
std::u16string ResourceSQLScript(std::u16string_view aName) {
  const std::u16string Name(aName);
  std::u16string Script = u"-- QUORRA AUTOMATED RESOURCE TEMPLATE SCRIPT    --\r-- SQL TO CREATE RESOURCE / REPORT / "
                          u"DASHBOARD RECORD   --\r-- \"" +
                          Name + u"\" --\r";
  TfwResourcesQ* Resources = ResourcesQ();
  if (Resources->Active())
    for (Resources->First(); !Resources->Eof(); Resources->Next())
      if (Resources->Resource().ResName == Name) Script += Resources->Resource().ReverseEngineerSQL();
  TfwQuery& Q = *ExecQ();
  Script += ConfigSettingsSegments(Q, Name);
  Q.CloseUnprepare();
  return Script;
}

// Asks for confirmation, then hands the script to the application form's SQL editor; no file is
// written here. The resource list is reopened before the question because ResourceSQLScript skips
// an inactive one.
void TfwDBObject::ReverseEngineerResourceToSQL(std::u16string_view aName) {
  const std::u16string Name(aName);
  TfwResourcesQ* Resources = ResourcesQ();
  Resources->Close();
  Resources->Open();
  Resources->ClearList();
  std::u16string Script;
  if (MessageDlg(u"Export \"" + Name +
                     u"\" resource to a SQL file which can be used in another database system.\rIf this record is part "
                     u"of a multi-record dashboard, all the records will be exported.\rResult will be shown in the DB "
                     u"Utility, where it can be edited and saved.\r\rAre You sure?",
                 mtConfirmation, mbYesNo) == mrYes) {
    Script = ResourceSQLScript(Name);
  }
  // A built script has at least its heading, so an empty one means that the user declined.
  if (Script.empty())
    ShowTimedMessage(u"Process cancelled");
  else if (ApplicationForm != nullptr)
    ApplicationForm->AddSQLToEditor(Script);
}

}  // namespace kvr
