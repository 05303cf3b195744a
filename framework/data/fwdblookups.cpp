/*
 * Answers short questions about the catalog and about single rows for the database object, and
 * writes a few rows: the system's organisation when it is missing, links, and a diary event read
 * from a calendar file. Two caches serve the catalog questions: a sorted list of table names,
 * refilled on request, and a list of quoted column names per table, read once for the whole
 * database. Queries go through the shared ExecQ() and FLocalQ, which the methods close and
 * unprepare after reading their result, so a caller must not keep a result of its own open there
 * across a call.
 */
#include "framework/data/fwdblookups.h"

#include "engine/components/kvrcompsession.h"
#include "framework/data/fwdbhistory.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbdataset.h"
#include "platform/data/dbfields.h"
#include "platform/data/dbparams.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "engine/base/kvrstredit.h"

#include <algorithm>
#include <memory>

namespace kvr {

namespace {

// The order of table names, case ignored. The sort in RefreshTablesList and the binary search in
// TableExists must share it: a search under a different order could miss names that are present.
bool LookupNameLess(const std::u16string& A, const std::u16string& B) { return CompareText(A, B) < 0; }

// The first ID of a one-parameter lookup through Q, 0 when the query found nothing.
int32_t LookupID(TfwQuery& Q, std::u16string_view SQL, std::u16string_view Value) {
  Q.CloseUnprepare();
  Q.SetSQLText(SQL);
  // The value is bound under this one name, so the statement passed in has to call its parameter
  // :Name.
  Q.ParamByName(u"Name")->SetAsString(std::u16string(Value));
  int32_t Result = 0;
  try {
    Q.Open();
    if (!Q.IsEmpty()) Result = Q.Fields(0)->AsInteger();
  } catch (...) {
    // The query is shared, so it is released on failure too, before the exception travels on to
    // the caller.
    Q.CloseUnprepare();
    throw;
  }
  Q.CloseUnprepare();
  return Result;
}

}  // namespace

// ---- Tables and columns ----

const std::vector<std::u16string>& TfwDBObject::TablesList() {
  // An empty list counts as not yet read, so a database without tables is asked again at the next
  // call. The reference returned is to the cache itself, whose contents change with the next
  // refresh.
  if (FTablesList.empty()) RefreshTablesList();
  return FTablesList;
}

void TfwDBObject::RefreshTablesList() {
  // Cleared before the connection is tested: a refresh while disconnected leaves an empty list,
  // and TablesList() tries again later.
  FTablesList.clear();
  if (FSess == nullptr || !DatabaseConnected) return;
  TStringList Names;
  FSess->GetTableNames(DatabaseName(), Names);
  for (int32_t I = 0; I < Names.Count(); ++I) FTablesList.push_back(Names.Strings(I));
  std::sort(FTablesList.begin(), FTablesList.end(), LookupNameLess);
}

// The names in list order with a bare comma between them, for instance Status,Types; empty when
// there are no tables.
std::u16string TfwDBObject::TableNames() {
  std::u16string Result;
  for (const std::u16string& Name : TablesList()) {
    if (!Result.empty()) Result += u',';
    Result += Name;
  }
  return Result;
}

// Without aRefreshList the answer comes from the cached names, so pass true when a table may have
// been created or dropped since they were read. Without a connection the answer is false.
bool TfwDBObject::TableExists(std::u16string_view aTableName, bool aRefreshList) {
  if (FSess == nullptr || !DatabaseConnected) return false;
  if (aRefreshList) RefreshTablesList();
  const std::vector<std::u16string>& List = TablesList();
  return std::binary_search(List.begin(), List.end(), std::u16string(aTableName), LookupNameLess);
}

// Gives the columns as quoted names parted by a comma and a blank, such as "ID", "Name", and an
// empty text for an unknown table. Once the first call has read the columns of the whole database,
// later calls answer from memory, so a column added afterwards does not appear while
// FTablesFieldsRead stays true.
std::u16string TfwDBObject::TableFieldNamesList(std::u16string_view aTableName) {
  if (!FTablesFieldsRead) {
    TfwQuery* Q = ExecQ();
    Q->CloseUnprepare();
    Q->SetSQLText(u"SELECT TableName, Name FROM Information.TableColumns");
    Q->Open();
    for (Q->First(); !Q->Eof(); Q->Next()) {
      const std::u16string Table = Q->Fields(0)->AsString();
      const std::u16string Column = u"\"" + Q->Fields(1)->AsString() + u"\"";
      // The statement has no ORDER BY, so the columns of one table need not arrive together; each
      // row looks for its table among the entries made so far.
      auto At = std::find_if(FTablesFieldsList.begin(), FTablesFieldsList.end(),
                             [&](const auto& Item) { return CompareText(Item.first, Table) == 0; });
      if (At == FTablesFieldsList.end())
        FTablesFieldsList.emplace_back(Table, Column);
      else
        At->second += u", " + Column;
    }
    Q->CloseUnprepare();
    FTablesFieldsRead = true;
  }
  for (const auto& Item : FTablesFieldsList)
    if (CompareText(Item.first, aTableName) == 0) return Item.second;
  return {};
}

bool TfwDBObject::FieldExists(std::u16string_view aTableName, std::u16string_view aFieldName) {
  if (AppExiting()) return false;
  // The added blank and comma give the first and last entries the same shape as those between.
  // With columns ID and Name the text is  "ID", "Name", and the search for Name looks for  "Name",
  // with its quotes, so Na alone finds nothing. The field name is compared with its case, the
  // table name without.
  const std::u16string List = u" " + TableFieldNamesList(aTableName) + u",";
  return List.find(u" \"" + std::u16string(aFieldName) + u"\",") != std::u16string::npos;
}

// ---- Records ----

bool TfwDBObject::RecordExists(std::u16string_view aTableName, int32_t aID) {
  TfwQuery* Q = FLocalQ;
  if (Q == nullptr) return false;
  Q->CloseUnprepare();
  // The table name is an identifier: quoted, so that no text of it reaches the statement as SQL.
  Q->SetSQLText(u"SELECT ID FROM " + QuoteString(aTableName, u'"') + u" WHERE ID = :ID ");
  Q->ParamByName(u"ID")->SetAsInteger(aID);
  bool Result = false;
  try {
    Q->Open();
    Result = !Q->IsEmpty();
  } catch (...) {
    Q->CloseUnprepare();
    throw;
  }
  Q->CloseUnprepare();
  return Result;
}

namespace {

// The ID of the row of aTable (Types or Status) named aName ignoring case; 0, with the timed message
// asking for the row, when there is none or the lookup fails.
int32_t FindIDByName(TfwQuery* aQuery, std::u16string_view aTable, std::u16string_view aKind,
                     std::u16string_view aName) {
  int32_t Result = 0;
  if (aQuery) {
    try {
      // The table becomes part of the statement's text, so it must be one of the fixed names
      // passed below; the name looked for is bound as a parameter.
      Result = LookupID(*aQuery, u" SELECT ID FROM " + std::u16string(aTable) + u" WHERE UPPER(Name) = UPPER(:Name) ",
                        aName);
    } catch (const std::exception& E) {
      // The error goes to the trace and Result stays 0, so a failed lookup ends in the same timed
      // message as a missing row.
      DebugTrace(u"Find" + std::u16string(aKind) + u"IDByName: \"%s\"", fwErrorText(E));
    }
  }
  if (Result == 0)
    ShowTimedMessageFmt(u"Request for " + std::u16string(aKind) + u"ID with the Name \"%s\" failed to give a result this \"" +
                            std::u16string(aKind) + u" record\" should be added to the database.",
                        aName);
  return Result;
}

}  // namespace

int32_t TfwDBObject::FindTypeIDByName(std::u16string_view aName) { return FindIDByName(FLocalQ, u"Types", u"Type", aName); }

int32_t TfwDBObject::FindStatusIDByName(std::u16string_view aName) {
  return FindIDByName(FLocalQ, u"Status", u"Status", aName);
}

// Counts the comments marked current. The column name is quoted because CURRENT is also an SQL
// word.
int32_t TfwDBObject::CommentsCountForTable(std::u16string_view aTableName) {
  TfwQuery* Q = ExecQ();
  Q->CloseUnprepare();
  Q->SetSQLText(u"Select COUNT(*) FROM Comments WHERE UPPER(LinkTable) = UPPER(:LinkTable)  AND \"Current\" = true ");
  Q->ParamByName(u"LinkTable")->SetAsString(std::u16string(aTableName));
  int32_t Result = 0;
  try {
    Q->Open();
    if (!Q->IsEmpty()) Result = Q->Fields(0)->AsInteger();
  } catch (...) {
    Q->CloseUnprepare();
    throw;
  }
  Q->CloseUnprepare();
  return Result;
}

std::u16string TfwDBObject::BOsAcceptingLinksList() {
  if (!TestedForLinks) {
    // Set before the query, so the database is asked once, even when there is no Links table; the
    // list then stays empty until a setter call fills it.
    TestedForLinks = true;
    FBOsAcceptingLinksList.clear();
    if (TableExists(u"Links")) {
      TfwQuery* Q = ExecQ();
      Q->RefreshData(u" SELECT LIST(Name) FROM BusinessObjects\r WHERE AcceptsLinks = true");
      if (Q->DataPresent()) FBOsAcceptingLinksList = Q->Fields(0)->AsString();
      Q->CloseUnprepare();
    }
  }
  return FBOsAcceptingLinksList;
}

void TfwDBObject::SetBOsAcceptingLinksList(std::u16string_view Value) {
  FBOsAcceptingLinksList = Value;
  // Without this the next read would query the database and overwrite the value just given.
  TestedForLinks = true;
}

int32_t TfwDBObject::MinOrgID() {
  if (FLocalQ == nullptr) return 0;
  FLocalQ->RefreshData(u" SELECT MIN(ID) FROM Organisations ");
  const int32_t Result = FLocalQ->DataPresent() ? FLocalQ->Fields(0)->AsInteger() : 0;
  FLocalQ->CloseUnprepare();
  return Result;
}

void TfwDBObject::SetSystemCompanyName(std::u16string_view Value) {
  // The name can be set once: as soon as a non-blank one is stored, later calls return here and
  // change neither the name nor the ID.
  if (!Trim(FSystemCompanyName).empty()) return;
  FSystemCompanyName = Value;
  TfwQuery* Q = ExecQ();
  const int32_t Found = LookupID(*Q, u" SELECT ID FROM Organisations WHERE UPPER(Name) = UPPER(:Name) ", Value);
  if (Found > 0) {
    FSystemCompanyID = Found;
    return;
  }
  Q->SetSQLText(u" INSERT INTO Organisations (ID, Name) VALUES (:ID, :Name) ");
  // The engine generates the ID, so the parameter is an output, read back after the insert without
  // a second query.
  Q->ParamByName(u"ID")->SetParamType(ptOutput);
  Q->ParamByName(u"ID")->SetDataType(ftInteger);
  Q->ParamByName(u"Name")->SetAsString(std::u16string(Value));
  try {
    Q->ExecSQL();
    FSystemCompanyID = Q->ParamByName(u"ID")->AsInteger();
  } catch (...) {
    Q->CloseUnprepare();
    throw;
  }
  Q->CloseUnprepare();
}

void TfwDBObject::AddLinksBetween(int32_t aStartID, int32_t aEndID, std::u16string_view aStartTable,
                                  std::u16string_view aEndTable) {
  // A database without a Links table is passed over silently. An existing equal link is not looked
  // for, so the same call made twice writes two rows.
  if (!TableExists(u"Links")) return;
  TfwQuery* Q = ExecQ();
  Q->CloseUnprepare();
  Q->SetSQLText(
      u" INSERT INTO Links (StartID, EndID, StartTable, EndTable, AuthorID)  VALUES  (:StartID, :EndID, :StartTable, "
      u":EndTable, :AuthorID) ");
  Q->ParamByName(u"StartID")->SetAsInteger(aStartID);
  Q->ParamByName(u"EndID")->SetAsInteger(aEndID);
  Q->ParamByName(u"StartTable")->SetAsString(std::u16string(aStartTable));
  Q->ParamByName(u"EndTable")->SetAsString(std::u16string(aEndTable));
  Q->ParamByName(u"AuthorID")->SetAsInteger(AuthorID());
  try {
    Q->ExecSQL();
  } catch (const std::exception& E) {
    // As a statement service would: the failure is reported, not raised.
    DebugTrace(u"AddLinksBetween: \"%s\"", fwErrorText(E));
  }
  Q->CloseUnprepare();
}

// ---- Filters ----

std::u16string TfwDBObject::WholeDatasetFilterString(TDataSet& aDataset, std::u16string_view aFilterStr) {
  // Each field whose type is in one of these sets adds a condition, joined by OR. The filter ab on
  // an integer ID and a string Name asks for CAST("ID" AS VARCHAR) LIKE '%ab%' OR UPPER("Name")
  // LIKE UPPER('%ab%').
  static const TFieldTypes TextTypes{ftString, ftMemo, ftFixedChar, ftWideString, ftWideMemo};
  static const TFieldTypes NumberTypes{ftInteger, ftLargeint, ftAutoInc,  ftFloat,    ftCurrency,
                                       ftBCD,     ftDate,     ftDateTime, ftTimeStamp};
  // The text lands inside a quoted literal, so its quotes are doubled: O'Neil becomes O''Neil,
  // where a single quote would end the literal early.
  const std::u16string Text = DoubleChar(u'\'', aFilterStr);
  std::u16string Result;
  for (int32_t I = 0; I < aDataset.FieldCount(); ++I) {
    const TField* Field = aDataset.Fields(I);
    const std::u16string& Name = Field->FieldName();
    if (Name.find(u"FullName") != std::u16string::npos) continue;
    std::u16string Condition;
    if (TextTypes.Contains(Field->DataType()))
      Condition = u" UPPER(\"" + Name + u"\") " + u" LIKE UPPER('%" + Text + u"%') " + u"\r";
    else if (NumberTypes.Contains(Field->DataType()))
      Condition = u" CAST(\"" + Name + u"\" AS VARCHAR)" + u" LIKE '%" + Text + u"%' " + u"\r";
    else
      continue;
    // Fields of other types, such as blobs and booleans, have been skipped by now, so the result
    // is empty when no field qualifies.
    if (!Result.empty()) Result += u" OR ";
    Result += Condition;
  }
  DebugTrace(u"TfwDBObject.WholeDatasetFilterString: " + Result);
  return Result;
}

// ---- Calendar events ----

std::u16string TfwDBObject::InsertExternalCalendarEventToDatabase(std::u16string_view aFileName, bool aDontConfirm) {
  static constexpr std::u16string_view SNoEvent = u"File did not load correctly, or did not include any event details";
  // The reader is found by its class name, so this unit does not depend on the layer that
  // implements it. An unregistered class gives the same text as an unreadable file.
  const auto Class = FindClass(fwCalendarReaderClass);
  if (!Class) return std::u16string(SNoEvent);
  std::unique_ptr<TComponent> Made = NewComponent(*Class);
  auto* Reader = dynamic_cast<TfwCalendarEventReader*>(Made.get());
  if (Reader == nullptr || !Reader->LoadEventFromFile(std::u16string(aFileName))) return std::u16string(SNoEvent);

  int32_t Inserted = 0;
  TfwQuery* Q = FLocalQ;
  // The order matters: without a query the user is not asked, and aDontConfirm suppresses the
  // question.
  if (Q != nullptr &&
      (aDontConfirm || GlobalDialogs()->SimpleCheck(FormatValues(u"Add Event dated %s to %s to your diary?",
                                                                 DateTimeToStr(Reader->DateStart),
                                                                 DateTimeToStr(Reader->DateEnd))))) {
    Q->CloseUnprepare();
    Q->SetSQLText(u" INSERT INTO Events (ID, StaffID, DateStart, DateEnd, Memo) \r\n VALUES \r\n (:ID, :AuthorID, :ds, "
                  u":de, :Memo) ");
    Q->ParamByName(u"ID")->SetParamType(ptOutput);
    Q->ParamByName(u"ID")->SetDataType(ftInteger);
    Q->ParamByName(u"AuthorID")->SetAsInteger(AuthorID());
    Q->ParamByName(u"ds")->SetAsDateTime(Reader->DateStart);
    Q->ParamByName(u"de")->SetAsDateTime(Reader->DateEnd);
    Q->ParamByName(u"Memo")->SetAsMemo(Reader->Summary + u"\r\n" + Reader->LongDescription);
    try {
      Q->ExecSQL();
    } catch (...) {
      Q->CloseUnprepare();
      throw;
    }
    // Read while the statement still holds its parameters, before it is released; the log entry
    // below links to the new row by this ID, for instance Events,17.
    const int32_t NewID = Q->ParamByName(u"ID")->AsInteger();
    Q->CloseUnprepare();
    ++Inserted;
    // The message carries HTML markup, so the texts taken from the event are escaped before they
    // go in.
    if (LogHooks().AddLinkedToMessageLog)
      LogHooks().AddLinkedToMessageLog(
          FormatValues(u"Calendar Event Information attached to this email has been added to your Diary:<br>Date: %s.",
                       HtmlEscape(DateTimeToStr(Reader->DateStart))),
          u"Success", FormatValues(u"Events,%d", NewID), HtmlEscape(Reader->Summary));
  }
  // Zero means that there was no query or that the user declined; an insert that raised has
  // already left through the exception.
  if (Inserted == 0) {
    ShowTimedMessage(u"No events inserted ...");
    return u"No events inserted.";
  }
  ShowTimedMessageFmt(u"Done: %d event(s) added to your calendar.\rDetails will be visible in your Message Log",
                      Inserted);
  return Reader->EventText;
}

}  // namespace kvr
