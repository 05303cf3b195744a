// The live query's operations on its current row: comments, issue records, template texts, linked
// rows of other tables, report preview, a text copy of the rows and a row of test values.
#include "framework/data/fwlivequery.h"

#include "engine/components/kvrcompliterals.h"
#include "engine/sql/kvrsqlbuild.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "platform/component/cmpclock.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbdataset.h"
#include "platform/data/dbfields.h"
#include "platform/data/dbparams.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uidialogs.h"

#include <cmath>

namespace kvr {

namespace {

// AddTestData writes this into required memo columns; shorter text columns get "Test Data", which
// a narrow column is likelier to hold.
constexpr char16_t OpsFillerParagraph[] =
    u"Test data paragraph: this text stands in for a long note written by a user, with several sentences "
    u"so that memo fields, their editors and their reports show more than a single line.";

bool OpsIsMemoType(TFieldType T) { return T == ftMemo || T == ftWideMemo || T == ftFmtMemo; }

// Memo types count as text too, so AddTestData asks this first and uses OpsIsMemoType only to
// choose between the long and the short filler.
bool OpsIsTextType(TFieldType T) {
  return T == ftString || T == ftWideString || T == ftFixedChar || T == ftFixedWideChar || OpsIsMemoType(T);
}

}  // namespace

void TfwLiveQuery::AddComment(std::u16string_view aTitle, std::u16string_view aMemo) {
  // ExecQ() also serves AddTestData, OnEditError and ReadEditRules, so the statement is released
  // before use and again on both the normal and the failing path. Title and memo travel as
  // parameters and need no quoting.
  TfwQuery* Q = ExecQ();
  Q->CloseUnprepare();
  Q->SetSQLText(u" INSERT INTO Comments (LinkTable, LinkID, Name, Memo, AuthorID)  VALUES (:LT, :LinkID, :T, :M, :A) ");
  try {
    Q->ParamByName(u"LT")->SetAsString(FTableName);
    Q->ParamByName(u"LinkID")->SetAsInteger(RowID());
    Q->ParamByName(u"T")->SetAsString(std::u16string(aTitle));
    Q->ParamByName(u"M")->SetAsString(std::u16string(aMemo));
    Q->ParamByName(u"A")->SetAsInteger(DBObject()->AuthorID());
    Q->ExecSQL();
  } catch (...) {
    Q->CloseUnprepare();
    throw;
  }
  Q->CloseUnprepare();
}

void TfwLiveQuery::AddCIClick(TObject* Sender) {
  (void)Sender;
  const TfwLiveQueryHooks& Hooks = LiveQueryHooks();
  if (!Hooks.FullNameFromID || !Hooks.AddCIRecord || !Active()) return;
  const int32_t ID = RowID();
  std::u16string FullName;
  if (!Hooks.FullNameFromID(FTableName, ID, FullName)) return;
  TField* OID = FindField(u"OID");
  // The memo names the row by its OID when the query has that field, otherwise by its ID: row 42
  // of People without an OID gives "Issue with People 42".
  const std::u16string Reference = OID != nullptr ? OID->AsString() : IntToStr(ID);
  Hooks.AddCIRecord(FTableName, ID, FullName, u"Issue with " + FTableName + u" " + Reference);
}

void TfwLiveQuery::AddTextFromTypesTable(std::u16string_view aFieldName) {
  const std::u16string FieldName(aFieldName);
  TField* Field = Active() && FieldExists(FieldName) ? FindField(FieldName) : nullptr;
  if (Field == nullptr) {
    ShowMessage(FormatValues(u"Database does not contain field %s in table %s. Cannot add stored text.", FieldName,
                             FTableName));
    return;
  }
  // Edit mode comes before the picker, so an edit refused by OnBeforeEdit raises EAbort and the
  // user is not asked to choose a text in vain. When nothing is picked the row stays in edit mode.
  StartEditing();
  const auto Class = FindClass(fwAddTextFromTypesFormClass);
  if (!Class) return;
  std::unique_ptr<TComponent> Made = NewComponent(*Class);
  auto* Picker = dynamic_cast<IfwAddTextFromTypesForm*>(Made.get());
  if (Picker == nullptr) return;
  const std::u16string Picked = Picker->Execute(FTableName, FieldName);
  if (Picked.empty()) return;
  const std::u16string Old = Field->AsString();
  // Old text "A" and picked "B" give "A, B"; an empty field takes the picked text without a
  // leading comma. The row is not posted here, so the caller still has to do that or cancel.
  Field->SetAsString(Old.empty() ? Picked : Old + u", " + Picked);
}

void TfwLiveQuery::DeleteLinkedRecords(std::u16string_view aTableName, std::u16string_view aFieldName) {
  // Without a field name the link column is taken to be the table name plus "ID": for People that
  // is PeopleID. SyncComplete uses the same fallback.
  const std::u16string Field = aFieldName.empty() ? FTableName + u"ID" : std::u16string(aFieldName);
  if (!GlobalDialogs()->SimpleCheck(FormatValues(
          u"Records linked to this one in the \"%s\" table will be deleted, continue?", std::u16string(aTableName))))
    return;
  fwExecChecked(u" DELETE FROM " + QuoteIdentifier(aTableName) + u" WHERE " + QuoteIdentifier(Field) + u" = " +
                    IntToStr(RowID()) + u" ",
                u"Delete Linked Records");
}

void TfwLiveQuery::SyncComplete(std::u16string_view aTableName, std::u16string_view aFieldName) {
  const std::u16string Field = aFieldName.empty() ? FTableName + u"ID" : std::u16string(aFieldName);
  // The update goes to the linked table as a direct statement, so no live query's events or
  // constraints run for the rows it changes. Unlike DeleteLinkedRecords it does not ask first.
  fwExecChecked(u" UPDATE " + QuoteIdentifier(aTableName) + u" SET \"Complete\" = TRUE WHERE " +
                    QuoteIdentifier(Field) + u" = " + IntToStr(RowID()) + u" ",
                u"Sync Complete");
}

void TfwLiveQuery::Print(std::u16string_view aReportName, int32_t aID) {
  if (LiveQueryHooks().PrintReport) LiveQueryHooks().PrintReport(std::u16string(aReportName), FTableName, aID);
}

std::u16string TfwLiveQuery::ToCommaString() {
  std::u16string Result;
  if (!Active()) return Result;
  // Settles a pending edit or insert before the walk moves the cursor off that row.
  CheckBrowseMode();
  WalkRecords([&](const TBookmark&) {
    bool First = true;
    for (int32_t I = 0; I < FieldCount(); ++I) {
      const std::u16string Value = Fields(I)->AsString();
      // An empty value is dropped together with its separator: "A", "", "C" becomes "A, C", so a
      // position in the line does not identify a column. A row with only empty values still adds
      // its carriage return.
      if (Value.empty()) continue;
      if (!First) Result += u", ";
      Result += Value;
      First = false;
    }
    Result += u'\r';
  });
  return Result;
}

bool TfwLiveQuery::AddTestData() {
  struct TCandidate {
    std::u16string Name;
    bool Required = false;
    std::u16string TargetTable;
  };
  std::vector<TCandidate> Candidates;
  TfwQuery* Q = ExecQ();
  const std::u16string Table = TKVRSQLLiterals::QuotedSQLStr(FTableName);
  // Each runs while Q is open, so it may only copy values out. Both reads are finished and Q is
  // released before the fill loop starts.
  auto Read = [&](const std::u16string& SQL, auto&& Each) {
    Q->CloseUnprepare();
    try {
      Q->SetSQLText(SQL);
      Q->Open();
      for (Q->First(); !Q->Eof(); Q->Next()) Each();
    } catch (...) {
      Q->CloseUnprepare();
      throw;
    }
    Q->CloseUnprepare();
  };
  // Columns the engine fills by itself are left out: the ID, generated and computed ones, and
  // those with a default. A NULL flag counts as false.
  Read(u"SELECT Name, Nullable, DefaultExpr FROM Information.TableColumns WHERE TableName = " + Table +
           u" AND UPPER(Name) <> 'ID' AND (Generated IS NULL OR Generated = FALSE) AND "
           u"(Computed IS NULL OR Computed = FALSE) AND DefaultExpr IS NULL",
       [&] {
         const bool Nullable = Q->Fields(1)->AsBoolean();
         const bool Defaulted = !Q->Fields(2)->AsString().empty();
         Candidates.push_back({Q->Fields(0)->AsString(), !Nullable || Defaulted, {}});
       });
  // Nullable columns are candidates too, so a table that has only those still gets its row posted,
  // though the loop below fills none of them except LinkTable.
  if (Candidates.empty()) return false;
  Read(u"SELECT Name, TargetTable FROM Information.Constraints WHERE TableName = " + Table +
           u" AND TargetTable IS NOT NULL AND TargetTable <> ''",
       [&] {
         // A link is recognised by a constraint bearing the same name as its column, the
         // convention ReadEditRules also relies on.
         for (TCandidate& C : Candidates)
           if (C.Name == Q->Fields(0)->AsString()) C.TargetTable = Q->Fields(1)->AsString();
       });
  const bool IsBusinessObjects = CompareText(FTableName, u"BusinessObjects") == 0;
  for (const TCandidate& C : Candidates) {
    const bool LinkTable = C.Name == u"LinkTable";
    // LinkTable is filled even when it may be null; like the text columns of BusinessObjects it
    // receives a table name, "People".
    if (!C.Required && !LinkTable) continue;
    TField* Field = FindField(C.Name);
    if (Field == nullptr) continue;
    const TFieldType Type = Field->DataType();
    if (OpsIsTextType(Type)) {
      if (LinkTable || IsBusinessObjects)
        Field->SetAsString(u"People");
      else if (C.Name.find(u"IDList") != std::u16string::npos)
        Field->SetAsString(u"1, 2, 3, 4");
      else
        Field->SetAsString(OpsIsMemoType(Type) ? OpsFillerParagraph : u"Test Data");
    } else if (Type == ftSmallint || Type == ftInteger) {
      // A linking column takes the largest ID of its target table, so that it refers to a row that
      // is there; other integers get 1.
      Field->SetAsInteger(C.TargetTable.empty() ? 1 : DBObject()->MaxID(C.TargetTable));
    } else if (Type == ftFloat || Type == ftCurrency || Type == ftBCD) {
      Field->SetAsFloat(1.23);
    } else if (Type == ftDate || Type == ftDateTime || Type == ftTimeStamp) {
      // The whole part of a date value is the day, so rounding down drops the time: 45000.75
      // becomes 45000. Types outside these branches keep what the insert gave them.
      Field->SetAsDateTime(std::floor(Clock().Now()));
    }
  }
  Post();
  return true;
}

}  // namespace kvr
