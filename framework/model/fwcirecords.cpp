/*
 * Adds or amends rows of CIS, each tied to a record of another table by LinkTable and LinkID.
 * AddCIRecord first lets ExistingCIChoice look for linked rows and ask the user, then either
 * inserts a row and opens it, or opens an existing one and appends the memo. An insert is written
 * at once, while an amendment is left in edit mode, unposted. AddCIRecordOfCISObject does the same
 * with the CIS business object from the global list.
 */
#include "framework/model/fwcirecords.h"

#include "engine/base/kvrstredit.h"
#include "framework/data/fwlivequery.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "platform/component/cmpclock.h"
#include "platform/data/dbfields.h"
#include "platform/data/dbparams.h"
#include "platform/rtl/rtlformat.h"

#include <memory>
#include <vector>

namespace kvr {

namespace {

int32_t InsertCI(const std::u16string& aTableName, int32_t aID, const std::u16string& aCaption,
                 const std::u16string& aMemo) {
  auto Q = std::make_unique<TfwQuery>(nullptr);
  Q->SetSQLText(
      u"INSERT INTO CIS (ID, LinkID, LinkTable, Name, InitialMemo, StaffNotifyingID, StaffResponsibleID) VALUES "
      u"(:ID, :LinkID, :LinkTable, :Name, :InitialMemo, :StaffNotifyingID, :StaffResponsibleID)");
  // The new identity comes back through :ID, so it is declared as an integer output before the
  // statement runs and is read before the query is closed.
  Q->ParamByName(u"ID")->SetParamType(ptOutput);
  Q->ParamByName(u"ID")->SetDataType(ftInteger);
  Q->ParamByName(u"LinkID")->SetAsInteger(aID);
  Q->ParamByName(u"LinkTable")->SetAsString(aTableName);
  Q->ParamByName(u"Name")->SetAsString(aCaption);
  Q->ParamByName(u"InitialMemo")->SetAsMemo(aMemo);
  // The current author is entered both as the one notifying and as the one responsible.
  Q->ParamByName(u"StaffNotifyingID")->SetAsInteger(DBObject()->AuthorID());
  Q->ParamByName(u"StaffResponsibleID")->SetAsInteger(DBObject()->AuthorID());
  Q->ExecSQL();
  const int32_t NewID = Q->ParamByName(u"ID")->AsInteger();
  Q->CloseUnprepare();
  return NewID;
}

// Opens CI aID in aCIS as a window of its own.
void OpenCI(TfwBusinessObject& aCIS, int32_t aID) {
  aCIS.SetID(aID);
  aCIS.SetParent(nullptr);
}

}  // namespace

TfwExistingCIs ExistingCIChoice(const std::u16string& aTableName, int32_t aID) {
  TfwExistingCIs Result;
  auto Q = std::make_unique<TfwQuery>(nullptr);
  Q->SetSQLText(u"SELECT ID FROM CIS WHERE UPPER(LinkTable) = UPPER(:LinkTable) AND LinkID = :LinkID");
  Q->ParamByName(u"LinkTable")->SetAsString(aTableName);
  Q->ParamByName(u"LinkID")->SetAsInteger(aID);
  Q->Open();
  for (Q->First(); !Q->Eof(); Q->Next()) {
    ++Result.Count;
    // Each pass overwrites SingleID, so it is meaningful for one row only. Rows 12 and 15 give
    // Count 2 and SingleID 15, which is then reset to -1.
    Result.SingleID = Q->Fields(0)->AsInteger();
  }
  Q->CloseUnprepare();
  if (Result.Count != 1) Result.SingleID = -1;
  // With no linked row the user is not asked, and Choice keeps its initial value.
  if (Result.Count == 0) return Result;
  const std::u16string Question = Result.Count == 1 ? FormatValues(SfwAmendOneCI, aTableName)
                                                    : FormatValues(SfwAmendOfSeveralCIs, Result.Count, aTableName);
  const int32_t Choice = GlobalDialogs()->SelectItemFromList({Question, SfwCreateNewCI, SfwExitWithoutCI}, 0,
                                                             u"Please pick one of the following");
  // Any result other than the first two positions counts as cancelling.
  Result.Choice = Choice == 0 ? cicAmend : Choice == 1 ? cicNew : cicCancel;
  return Result;
}

void AddCIRecord(TfwBusinessObject& aCIS, const std::u16string& aTableName, int32_t aID, std::u16string aCaption,
                 const std::u16string& aMemo) {
  // An empty caption falls back to the linked record's full name; it stays empty if the table has
  // no business object.
  if (aCaption.empty())
    if (TfwBusinessObject* Owner = BusObjByName(aTableName)) aCaption = Owner->FullNameFromID(aID);
  const TfwExistingCIs Existing = ExistingCIChoice(aTableName, aID);
  if (Existing.Choice == cicCancel) {
    ShowTimedMessage(u"Cancelled ...");
    return;
  }
  if (Existing.Choice == cicNew) {
    ShowTimedMessage(u"Adding new CI records ...");
    const int32_t NewID = InsertCI(aTableName, aID, aCaption, aMemo);
    // The row was inserted by a statement of its own and not through aCIS, and the history entry
    // is written here, using the new identity.
    DBObject()->LogEditHistory(u"CIS", u"Ins", -1, NewID);
    OpenCI(aCIS, NewID);
    return;
  }
  // This is -1 when several rows are linked, until the pick list supplies one.
  int32_t Amended = Existing.SingleID;
  if (Existing.Count > 1) {
    // The pick list runs statement text: the table name goes in as a quoted literal.
    Amended = GlobalDialogs()->GetIDFromList(
        SfwCIsToPickFrom, u"SELECT COALESCE(FullName, Name) AS FullName, ID FROM CIS WHERE UPPER(LinkTable) = UPPER(" +
                              QuoteString(aTableName, u'\'') + u") AND LinkID = " + IntToStr(aID) + u" ORDER BY ID");
  }
  if (Amended <= 0) return;
  OpenCI(aCIS, Amended);
  TfwLiveQuery* Q = aCIS.Dataset();
  // A refused load shows no row, or another one: nothing is amended then.
  if (Q == nullptr || Q->ID() != Amended) return;
  Q->StartEditing();
  TField* Memo = Q->FieldByName(u"InitialMemo");
  // The old memo text is kept, followed by a line with author and date and then aMemo.
  Memo->SetAsString(Memo->AsString() + u"\r" +
                    FormatValues(SfwCIAmendmentLine, DBObject()->AuthorName(), DateToStr(Clock().Now())) + u"\r" +
                    aMemo);
}

// False means only that no CIS business object was available. A cancelled dialog still returns
// true.
bool AddCIRecordOfCISObject(const std::u16string& aTableName, int32_t aID, const std::u16string& aCaption,
                            const std::u16string& aMemo) {
  TfwBusinessObject* CIS = BusObjListExists() ? BusObjByName(u"CIS") : nullptr;
  if (CIS == nullptr) return false;
  AddCIRecord(*CIS, aTableName, aID, aCaption, aMemo);
  return true;
}

}  // namespace kvr
