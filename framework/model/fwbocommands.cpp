/*
 * Carries out a business object's record commands on the row its dataset holds. Insert leaves the
 * dataset in insert state with the window shown; a later Post or Close writes that row, and Post
 * then moves the object to the stored ID through SetID. Post and Delete also keep the recent lists
 * in step with the table. Existence checks and copy statements run on the query from ExecQ, while
 * LastIdentity and the reading of child rows create their own query, so they can run while a copy
 * statement is still in use.
 */
#include "framework/model/fwbocommands.h"

#include "engine/components/kvrcompliterals.h"
#include "engine/sql/kvrsqlbuild.h"
#include "framework/data/fwlivequery.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbosecurity.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/model/fwrecentlist.h"
#include "framework/model/fwsystemqueries.h"
#include "platform/component/cmpclock.h"
#include "platform/data/dbdataset.h"
#include "platform/data/dbfields.h"
#include "platform/data/dbparams.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiforms.h"

#include <memory>
#include <utility>
#include <vector>

namespace kvr {

namespace {

// Both states hold values not yet written to the table. Close relies on this to decide whether it
// must post first.
bool RowBeingChanged(TDataSet& aDataSet) {
  return aDataSet.State() == dsEdit || aDataSet.State() == dsInsert;
}

// A null form, or one that does not implement IfwStateForm, fails the cast and is left alone, so
// callers need not check.
void SetWindowDataButtons(TCustomForm* aForm, bool aEditing) {
  if (auto* StateForm = dynamic_cast<IfwStateForm*>(aForm)) StateForm->SetDataButtons(aEditing);
}

// The answer is taken before CloseUnprepare, because the result set is gone afterwards. The table
// name is quoted as an identifier, so names with blanks or reserved words work too.
bool RowExists(std::u16string_view aTableName, int32_t aID) {
  TfwQuery* Q = ExecQ();
  Q->RefreshData(u"SELECT ID FROM " + QuoteIdentifier(aTableName) + u" WHERE ID = " + IntToStr(aID) + u" ");
  const bool Found = Q->DataPresent();
  Q->CloseUnprepare();
  return Found;
}

}  // namespace

int32_t LastIdentity(const std::u16string& aTableName) {
  auto Q = std::make_unique<TfwQuery>(nullptr);
  // Read over the table itself: opening it brings its stored last value up to date, which a table
  // left open from an earlier statement of the session would not show.
  Q->RefreshData(u"SELECT LASTIDENTITY(" + TKVRSQLLiterals::QuotedSQLStr(aTableName) + u", 'ID') FROM " +
                 QuoteIdentifier(aTableName) + u" RANGE 1 TO 1");
  // An empty table yields no row even though the function needs none of its data, and the answer
  // is then 0.
  const int32_t Result = Q->DataPresent() ? Q->Fields(0)->AsInteger() : 0;
  Q->CloseUnprepare();
  return Result;
}

// Works on a copy, so the command keeps the name it is known by: "Print_All_Pages" is offered as
// "Print All Pages" while aCommand.Name stays as it was.
std::u16string RecordCommandCaption(const TfwRecordCommand& aCommand) {
  std::u16string Caption = aCommand.Name;
  for (char16_t& C : Caption)
    if (C == u'_') C = u' ';
  return Caption;
}

// Refuses before anything is touched when the user may not insert. A failure of the set-up load is
// only traced, since the new row does not depend on record 1 being there; without a dataset
// nothing happens. The buttons are switched last, once Show has run, so that HolderForm is asked
// for the window then in use.
void TfwBusinessObject::Insert() {
  if (!UserMayInsert(*this)) {
    ShowMessage(std::u16string(SfwNoInsertSecurity));
    return;
  }
  try {
    // The window and its lookups are set up by a first load; record 1 may well be missing.
    TfwLiveQuery* Q = Dataset();
    if (Q != nullptr && (!Q->Active() || ID() == 0)) SetID(1);
  } catch (const std::exception& E) {
    DebugTrace(u"Insert set-up of " + FTableName + u" failed: " + fwErrorText(E));
  }
  TfwLiveQuery* Q = Dataset();
  if (Q == nullptr) return;
  Q->Insert();
  Show();
  SetWindowDataButtons(HolderForm(), true);
}

// The parent is cleared before Insert shows the window, and it stays cleared even when Insert then
// refuses.
void TfwBusinessObject::InsertUnparent() {
  SetParent(nullptr);
  Insert();
}

void TfwBusinessObject::Post() {
  try {
    // Children are posted even when this object itself is not active. The test against this keeps
    // an object listed among its own children from calling itself without end.
    for (int32_t I = 0; I < FChildBOList.Count(); ++I)
      if (TfwBusinessObject* Child = FChildBOList.BO(I); Child != nullptr && Child != this) Child->Post();
    if (!Active()) return;
    int32_t Posted = 0;
    if (FDataset->State() == dsEdit) {
      FDataset->Post();
      Posted = ID();
    } else if (FDataset->State() == dsInsert) {
      const int32_t Remembered = ID();
      // Must be asked before the post, while an ID still to be generated is null. A dataset
      // without an ID field counts as generated as well.
      const bool Generated = FDataset->FindField(u"ID") == nullptr || FDataset->FieldByName(u"ID")->IsNull();
      FDataset->Post();
      // An identity the engine gives at post is known only afterwards.
      Posted = Generated ? LastIdentity(FTableName) : Remembered;
      SetID(Posted);
    } else {
      return;
    }
    const std::u16string Name = FullName();
    FRecentList->Add(Name, Posted);
    BusObjList().AddToRecentList(Posted, Name, FTableName, FImageIndex);
  } catch (const std::exception& E) {
    // Only a duplicate of the current ID is repaired: with ID 57 the error text must contain
    // "Duplicate key 57 found", and an error naming key 58 is thrown on. The history row is
    // written first, while the old ID is known; then the row gets a fresh ID and is posted again.
    // A failure of that second post reaches the caller.
    const int32_t Current = ID();
    if (FDataset == nullptr ||
        fwErrorText(E).find(FormatValues(u"Duplicate key %d found", Current)) == std::u16string::npos)
      throw;
    DBObject()->LogEditHistory(FTableName, fwDupKeyChangeType, -1, Current);
    const int32_t Fresh = DBObject()->UID();
    FDataset->FieldByName(u"ID")->SetAsInteger(Fresh);
    FDataset->Post();
    SetID(Fresh);
  }
}

// Posts the dataset directly, so children and recent lists are not involved. When the post fails,
// the exception leaves before anything is closed: the dataset stays open and the window stays up,
// and the user can correct the entry.
void TfwBusinessObject::Close() {
  if (FDataset != nullptr && DatabaseConnected) {
    if (RowBeingChanged(*FDataset)) {
      try {
        FDataset->Post();
      } catch (const std::exception&) {
        throw Exception(std::u16string(SfwCannotClose));
      }
    }
    FDataset->Close();
    FDataset->UnPrepare();
  }
  if (FHolderForm != nullptr) FHolderForm->Close();
}

bool TfwBusinessObject::Delete() {
  TfwLiveQuery* Q = Dataset();
  if (Q == nullptr || !Q->DataPresent()) return false;
  // Tables without a Complete field, and rows where it is null, pass this check.
  if (TField* Complete = Q->FindField(u"Complete");
      Complete != nullptr && !Complete->IsNull() && Complete->AsBoolean()) {
    ShowMessage(std::u16string(SfwCompleteNoDelete));
    return false;
  }
  if (!UserMayDelete(*this)) {
    ShowMessage(std::u16string(SfwNoDeleteSecurity));
    return false;
  }
  if (MessageDlg(FormatValues(u"Delete %s Record, are you sure?", FTableName), mtConfirmation, mbYesNo) != mrYes) {
    ShowTimedMessage(u"cancelled");
    return false;
  }
  // ID() is read while the row is still current; after the deletion it could no longer be relied
  // on to name the deleted record.
  ForgetRecentRecord(ID());
  Q->Delete();
  return true;
}

void TfwBusinessObject::ForgetRecentRecord(int32_t aID) {
  if (FRecentList != nullptr) FRecentList->MarkDeleted(aID);
  TfwActionList& Opened = BusObjList().RecentlyOpenedRecordsList();
  // Runs backwards because a freed action leaves the list: freeing position 2 moves the action at
  // 3 down to 2, which a forward loop would skip. Both ID and table are compared, since records of
  // different tables can share an ID.
  for (int32_t I = Opened.ActionCount() - 1; I >= 0; --I)
    if (auto* A = dynamic_cast<TfwAction*>(Opened.Actions(I));
        A != nullptr && A->ResourceID == aID && A->LinkTable == FTableName)
      A->Free();
}

// Copies the current row with a generated insert statement, then offers to copy its child rows,
// and finally opens the copy. The source ID is kept in Current because the child rows are still
// found by it. When copying children fails, the error is shown and the new record is opened all
// the same.
void TfwBusinessObject::DuplicateRecord() {
  TfwLiveQuery* Q = Dataset();
  if (Q == nullptr || !Q->DataPresent()) return;
  const int32_t Current = ID();
  int32_t NewID = 0;
  TfwQuery* X = ExecQ();
  try {
    X->CloseUnprepare();
    X->SetSQLText(DBObject()->GenerateInsertSQLFromTableName(FTableName, true));
    X->Prepare();
    // When the statement has an ID parameter, it is made an integer output, so that after ExecSQL
    // it holds the ID given to the new row.
    if (TParam* IDParam = X->Params().FindParam(u"ID")) {
      IDParam->SetParamType(ptOutput);
      IDParam->SetDataType(ftInteger);
      DBObject()->SetQueryParams(*X, *Q, false);
      X->ExecSQL();
      NewID = IDParam->AsInteger();
    } else {
      // An identity the engine always generates is no column of the statement: every parameter is
      // copied, and the engine tells the identity it gave.
      DBObject()->SetQueryParams(*X, *Q, true);
      X->ExecSQL();
      NewID = LastIdentity(FTableName);
    }
  } catch (...) {
    X->CloseUnprepare();
    throw;
  }
  X->CloseUnprepare();
  if (FChildBOList.Count() > 0) {
    ShowTimedMessage(u"Done: Record Duplicated ... checking for \"child\" records");
    try {
      DuplicateChildRecords(FTableName, Current, NewID);
    } catch (const std::exception& E) {
      ShowMessage(u"Attempt to duplicate child records failed for some reason.\rERROR: \r" + fwErrorText(E));
    }
  }
  if (NewID != Current && NewID > 0) {
    ShowTimedMessage(u"Opening duplicate record ... ");
    Clock().Sleep(1000);
    SetID(NewID);
  }
}

// Finds child tables through the catalog: constraints that target aTableName and whose description
// contains "Parent". Only this one level is copied; children of the children are not followed. The
// user is asked once for each table that has matching rows, and a refusal skips just that table.
void TfwBusinessObject::DuplicateChildRecords(const std::u16string& aTableName, int32_t aSourceID, int32_t aNewID) {
  std::vector<std::pair<std::u16string, std::u16string>> Children;
  auto Read = std::make_unique<TfwSensitiveQuery>(nullptr);
  TfwQuery* X = ExecQ();
  std::u16string Report;
  try {
    Read->SetSQLText(
        u"SELECT TableName, EnforcingIndex FROM Information.Constraints WHERE TargetTable = :T "
        u"AND Description LIKE '%Parent%'");
    Read->ParamByName(u"T")->SetAsString(aTableName);
    Read->Open();
    // The list is read to its end first, because the same query object is then reused for the rows
    // of each child table.
    for (Read->First(); !Read->Eof(); Read->Next())
      Children.emplace_back(Read->Fields(0)->AsString(), Read->Fields(1)->AsString());
    Read->CloseUnprepare();
    for (const auto& [Child, Link] : Children) {
      // Names from the catalog go into the statement as identifiers, never as bare text.
      Read->SetSQLText(u"SELECT * FROM " + QuoteIdentifier(Child) + u" WHERE " + QuoteIdentifier(Link) + u" = " +
                       IntToStr(aSourceID));
      Read->Open();
      const int32_t Count = Read->RecordCount();
      if (Count > 0 &&
          MessageDlg(
              FormatValues(u"Duplicate %d \"Child\" records in the \"%s\" table for the new record?", Count, Child),
              mtConfirmation, mbYesNo) == mrYes) {
        const std::u16string Insert = DBObject()->GenerateInsertSQLFromTableName(Child, false);
        for (Read->First(); !Read->Eof(); Read->Next()) {
          // The statement is prepared anew for each row and its parameters are cleared afterwards,
          // so no value of one row carries over to the next.
          X->CloseUnprepare();
          X->SetSQLText(Insert);
          X->Prepare();
          X->ParamByName(Link)->SetAsInteger(aNewID);
          DBObject()->SetQueryParams(*X, *Read, false);
          X->ExecSQL();
          X->UnPrepare();
          X->Params().Clear();
          X->SetSQLText(u"");
        }
        Report += FormatValues(u"%d records added to \"%s\", \r", Count, Child);
      }
      Read->CloseUnprepare();
    }
  } catch (...) {
    Read->CloseUnprepare();
    X->CloseUnprepare();
    throw;
  }
  X->CloseUnprepare();
  ShowTimedMessage(u"Completed child-data creation ... \r" + Report);
}

// DataPresent comes first and guards the use of FDataset; the user's right to edit is asked only
// when there is a record.
void TfwBusinessObject::StartEditing() {
  if (DataPresent() && UserMayStartEditing(*this)) FDataset->StartEditing();
}

void TfwBusinessObject::StopEditing() {
  if (DataPresent()) FDataset->StopEditing();
}

bool TfwBusinessObject::RecordExists(int32_t aID) {
  return RowExists(FTableName, aID);
}

// Looks for this object's current ID in another table, which suits tables that share the ID,
// whereas the overload above looks for a given ID in the object's own table.
bool TfwBusinessObject::RecordExists(std::u16string_view aTableName) {
  return RowExists(aTableName, ID());
}

}  // namespace kvr
