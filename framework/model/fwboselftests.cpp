#include "framework/model/fwboselftests.h"

#include <exception>
#include <string>
#include <vector>

#include "engine/base/kvrstredit.h"
#include "engine/sql/kvrsqlbuild.h"
#include "framework/data/fwlivequery.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/model/fwboactions.h"
#include "framework/model/fwbocommands.h"
#include "framework/model/fwbokinds.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/model/fwrecentlist.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uiapplication.h"

namespace kvr {

namespace {

void SelfTestLog(const std::u16string& aText, std::u16string_view aClass = {}) {
  if (DBHooks().AddToMessageLog) DBHooks().AddToMessageLog(aText, std::u16string(aClass));
}

// The screen follows the test.
void LetTestMessagesRun() {
  Application().ProcessMessages();
}

int32_t SelfTestLatestID(const std::u16string& aTableName) {
  TfwQuery* Q = ExecQ();
  Q->RefreshData(u"SELECT MAX(ID) FROM " + QuoteIdentifier(aTableName) + u" ");
  const int32_t Latest = Q->DataPresent() ? Q->Fields(0)->AsInteger() : 0;
  Q->CloseUnprepare();
  return Latest;
}

// The record the open and edit tests load: the table's latest; none is logged.
int32_t RecordToTest(const std::u16string& aTableName) {
  const int32_t Latest = SelfTestLatestID(aTableName);
  if (Latest <= 0) SelfTestLog(FormatValues(u"No data yet present for <b>%s</b> BusinessObject.", aTableName));
  return Latest;
}

bool TestRowPending(TDataSet& aDataSet) {
  return aDataSet.State() == dsInsert || aDataSet.State() == dsEdit;
}

void DeleteTestRow(const std::u16string& aTableName, int32_t aID) {
  TfwQuery* Q = ExecQ();
  Q->CloseUnprepare();
  try {
    Q->SetSQLText(u"DELETE FROM " + QuoteIdentifier(aTableName) + u" WHERE ID = " + IntToStr(aID));
    Q->ExecSQL();
  } catch (...) {
    Q->CloseUnprepare();
    throw;
  }
  Q->CloseUnprepare();
}

// Changes the field and puts it back exactly as it was (a null stays null); false when the data set
// lacks it or may not change it.
bool ToggleAndRestoreField(TfwLiveQuery& aQuery, const std::u16string& aFields, std::u16string_view aName) {
  if (aFields.find(u"\"" + std::u16string(aName) + u"\"") == std::u16string::npos) return false;
  TField* Field = aQuery.FindField(aName);
  if (Field == nullptr || Field->ReadOnly()) return false;
  const bool WasNull = Field->IsNull();
  if (Field->DataType() == ftBoolean) {
    Field->SetAsBoolean(!Field->AsBoolean());
    Field->SetAsBoolean(!Field->AsBoolean());
  } else {
    // Set back to the value read, not by subtraction, which need not land on the same double.
    const double Began = Field->AsDateTime();
    Field->SetAsDateTime(Began + fwTestEditDateStep);
    Field->SetAsDateTime(Began);
  }
  if (WasNull) Field->Clear();
  return true;
}

}  // namespace

bool TfwBusinessObject::TestOpen() {
  LetTestMessagesRun();
  const int32_t Latest = RecordToTest(FTableName);
  if (Latest <= 0) return false;
  try {
    ExecQ()->CloseUnprepare();
    SetID(Latest);
    SelfTestLog(FormatValues(u"%s BusinessObject Form <b>opened</b> OK.\r", FTableName));
    LetTestMessagesRun();
    return true;
  } catch (const std::exception& E) {
    SelfTestLog(FormatValues(u"ERROR %s BusinessObject Form Failed to open.", FTableName) +
                    HtmlEscape(fwErrorText(E)),
                fwLogError);
    return false;
  }
}

bool TfwBusinessObject::TestEdit() {
  LetTestMessagesRun();
  const int32_t Latest = RecordToTest(FTableName);
  if (Latest <= 0) return false;
  try {
    ExecQ()->CloseUnprepare();
    SetID(Latest);
    SelfTestLog(FormatValues(u"%s BusinessObject Form <b>opened</b> OK.", FTableName));
  } catch (const std::exception& E) {
    SelfTestLog(FormatValues(u"ERROR %s BusinessObject Form Failed to open. <br>", FTableName) +
                    HtmlEscape(fwErrorText(E)),
                fwLogError);
  }
  try {
    StartEditing();
    std::u16string Changes;
    if (TfwLiveQuery* Q = Dataset()) {
      const std::u16string Fields = FieldsList();
      for (std::u16string_view Name : {u"Current", u"Complete", u"DateCreated"})
        if (ToggleAndRestoreField(*Q, Fields, Name)) {
          LetTestMessagesRun();
          Changes += FormatValues(u"Value of the \"%s\" field changed. ", std::u16string(Name));
        }
    }
    Post();
    if (Trim(Changes).empty())
      Changes = u"Current/Complete/DateCreated fields not available to test edit, please test manually.";
    SelfTestLog(FormatValues(u"%s BusinessObject Form Edited: %s<br> And successfully posted ALL OK.</p>",
                             FTableName, Changes),
                fwLogSuccess);
    LetTestMessagesRun();
    return true;
  } catch (const std::exception& E) {
    SelfTestLog(FormatValues(u"ERROR %s BusinessObject Form POST RECORD Failed. <br>", FTableName) +
                    HtmlEscape(fwErrorText(E)),
                fwLogError);
    return false;
  }
}

bool TfwBusinessObject::TestInsert() {
  bool Result = false;
  int32_t NewID = 0;
  // The extensions that hold a row of the generated record, to remove it with the master's.
  std::vector<TfwBusinessObject*> Extended;
  try {
    // No row that was there before the test may be taken for the generated one.
    const int32_t LatestBefore = SelfTestLatestID(FTableName);
    StartEditing();
    LetTestMessagesRun();
    Insert();
    TfwLiveQuery* Q = Dataset();
    // A refused insert (the user's level) leaves the shown record, which must not be filled.
    if (Q == nullptr || Q->State() != dsInsert)
      throw Exception(FormatValues(u"No new %s record could be inserted.", FTableName));
    // An identity the engine gives at post is known only afterwards.
    TField* IDField = Q->FindField(u"ID");
    const bool Generated = IDField == nullptr || IDField->IsNull();
    const int32_t Given = Generated ? 0 : IDField->AsInteger();
    // Fills and posts the row when the table has columns to fill; Post below posts it otherwise.
    Q->AddTestData();
    SelfTestLog(FormatValues(u"%s BusinessObject Edit-Form INSERT OK.", FTableName), fwLogSuccess);
    Result = true;
    Post();
    NewID = Generated ? LastIdentity(FTableName) : Given;
    if (Generated && NewID <= LatestBefore) NewID = 0;
    // The record (and its empty extension rows) shown for what follows.
    if (NewID > 0 && ID() != NewID) SetID(NewID);
    SelfTestLog(FormatValues(u"%s BusinessObject Edit-Form INSERT AND POST OK.", FTableName), fwLogSuccess);
    if (NewID <= 0)
      throw Exception(FormatValues(u"The posted %s record could not be found again.", FTableName));
    if (auto* Master = dynamic_cast<TfwMasterBO*>(this)) {
      for (int32_t I = 0; I < Master->ExtensionBOList().Count(); ++I) {
        TfwExtensionBO* Extension = Master->GetExtensionBO(I);
        TfwLiveQuery* Detail = Extension != nullptr ? Extension->Dataset() : nullptr;
        if (Detail == nullptr) continue;
        try {
          // Straight on the extension's data set: the business object's Insert would first load record 1
          // through the master and so move the master off the record just made.
          if (!Detail->Active()) Detail->SetID(NewID);
          Detail->Insert();
          Detail->FieldByName(u"ID")->SetAsInteger(NewID);
          Detail->AddTestData();
          if (TestRowPending(*Detail)) Detail->Post();
          Extended.push_back(Extension);
          SelfTestLog(
              FormatValues(u"%s Extension BusinessObject INSERT AND POST OK.", Extension->GetTableName()),
              fwLogSuccess);
        } catch (const std::exception& E) {
          SelfTestLog(
              FormatValues(u"ERROR %s Extension-BO INSERT RECORD Failed.", Extension->GetTableName()) +
                  HtmlEscape(fwErrorText(E)),
              fwLogError);
          if (TestRowPending(*Detail)) Detail->Cancel();
          // One failed extension fails the test, whatever the later ones do.
          Result = false;
        }
      }
    }
  } catch (const std::exception& E) {
    SelfTestLog(FormatValues(u"ERROR %s BusinessObject INSERT RECORD Failed. <br>", FTableName) +
                    HtmlEscape(fwErrorText(E)),
                fwLogError);
    if (TfwLiveQuery* Q = Dataset(); Q != nullptr && TestRowPending(*Q)) Q->Cancel();
    Result = false;
  }
  // A self-test runs on the live database: what it generated goes again once checked.
  if (NewID > 0) {
    try {
      for (auto It = Extended.rbegin(); It != Extended.rend(); ++It) {
        DeleteTestRow((*It)->GetTableName(), NewID);
        if (TfwLiveQuery* Detail = (*It)->Dataset()) Detail->CloseUnprepare();
      }
      DeleteTestRow(FTableName, NewID);
      if (TfwLiveQuery* Q = Dataset()) Q->CloseUnprepare();
      if (FRecentList != nullptr) FRecentList->Delete(NewID);
      ForgetRecentRecord(NewID);
    } catch (const std::exception& E) {
      SelfTestLog(FormatValues(u"ERROR %s BusinessObject test record %d could not be removed. <br>",
                               FTableName, NewID) +
                      HtmlEscape(fwErrorText(E)),
                  fwLogError);
      Result = false;
    }
  }
  LetTestMessagesRun();
  return Result;
}

int32_t TfwBusinessObject::TestActions(TfwActionType aType) {
  LetTestMessagesRun();
  const std::u16string Table = UpperCaseStr(FTableName);
  int32_t Run = 0;
  int32_t Errors = 0;
  // By position on the live list: a handler may change the list while it runs.
  for (int32_t I = 0; FActionsList != nullptr && I < FActionsList->ActionCount(); ++I) {
    auto* A = dynamic_cast<TfwAction*>(FActionsList->Actions(I));
    if (A == nullptr || A->ActionType != aType) continue;
    ++Run;
    const std::u16string Details = A->Details();
    const std::u16string Caption = A->Caption();
    try {
      if (A->Execute()) {
        SelfTestLog(FormatValues(u"%s \"%s\" Tested OK", Table, Details));
      } else {
        SelfTestLog(FormatValues(u"%s ERROR: %s did not run.\r", Table, Details), fwLogError);
        ++Errors;
      }
    } catch (const std::exception& E) {
      SelfTestLog(u"ERROR: " + Caption + u" Generated an error:<br> " + HtmlEscape(fwErrorText(E)) + u"\r",
                  fwLogError);
      ++Errors;
    }
    LetTestMessagesRun();
  }
  SelfTestLog(FormatValues(u"%s Dashboard %d Dashboards tested %d errors\r", FTableName, Run, Errors),
              fwLogEndSection);
  return Errors;
}

}  // namespace kvr
