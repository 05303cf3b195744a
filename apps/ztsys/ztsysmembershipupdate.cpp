/*
 * Turns edits in a grid of one zone's members into immediate database writes. FetchClick loads the
 * rows and then has HookCellHandlers attach two events to the editable columns: OnValidate stores
 * a text in FOldTexts, and OnChange runs the column's handler. Most handlers stop when the text
 * has not changed, and those that go on take the person's ID from the row and write through
 * WriteCell, adding an edit history entry. Lookups run on ExecQ and writes on
 * CustomFormsSensitiveQ, while DateEdit and luZones supply the date and society for new records.
 * Handlers must be hooked again after each reload, as FetchClick and RemoveDuplicateClick do.
 */
#include "apps/ztsys/ztsysmembershipupdate.h"

#include "apps/ztsys/ztsysnewmember.h"
#include "engine/base/kvrstredit.h"
#include "framework/controls/fwbogrids.h"
#include "framework/controls/fwcombobox.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/model/fwsystemqueries.h"
#include "framework/shell/fwresources.h"
#include "framework/views/kvrdataviewer.h"
#include "platform/component/cmpclock.h"
#include "platform/data/dbclientdataset.h"
#include "platform/data/dbfields.h"
#include "platform/data/dbparams.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uidatectrls.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiforms.h"
#include "platform/ui/uistdctrls.h"
#include "platform/ui/uitoolbar.h"

#include <cmath>
#include <vector>

namespace kvr {

namespace {

// Used only to compare phone numbers, so that "0244 111 222" and "0244111222" count as the same.
// Spaces and tabs are dropped, while dashes and other signs stay and still make a difference.
std::u16string UpdateWithoutBlanks(std::u16string_view aText) {
  std::u16string Result;
  for (char16_t C : aText)
    if (C != u' ' && C != u'\t') Result += C;
  return Result;
}

// A missing column, a blank cell and a typed 0 all give 0, which lets the handlers test one value
// for "nothing to write".
double UpdateFloat(const TField* aField) { return aField != nullptr && !aField->IsNull() ? aField->AsFloat() : 0; }

// The identities of aSQL's rows (one integer column) on ExecQ, bound by aBind.
std::vector<int32_t> UpdateIDs(std::u16string_view aSQL, const std::function<void(TfwQuery&)>& aBind) {
  std::vector<int32_t> IDs;
  TfwQuery* Q = ExecQ();
  // ExecQ is also used by PhoneNumbersChanged and PersonSummary. Each user closes and unprepares
  // it before setting its own SQL and again on the way out, on the exception path too, so no
  // statement is left open for the next one.
  Q->CloseUnprepare();
  try {
    Q->SetSQLText(aSQL);
    Q->Prepare();
    aBind(*Q);
    Q->Open();
    for (; !Q->Eof(); Q->Next()) IDs.push_back(Q->Fields(0)->AsInteger());
  } catch (...) {
    Q->CloseUnprepare();
    throw;
  }
  Q->CloseUnprepare();
  return IDs;
}

}  // namespace

void ZTSysSplitFullName(std::u16string_view aName, std::u16string& aFirstName, std::u16string& aLastName) {
  const size_t Blank = aName.find(u' ');
  if (Blank == std::u16string_view::npos) {
    aFirstName = aName;
    aLastName.clear();
    return;
  }
  // "Ama Serwaa Mensah" gives "Ama" and "Serwaa Mensah": only the first blank divides, and further
  // names stay in the last name. Nothing is trimmed here.
  aFirstName = aName.substr(0, Blank);
  aLastName = aName.substr(Blank + 1);
}

int32_t ZTSysGenderID(std::u16string_view aText) {
  // " f " becomes "F" and matches, but the whole text has to be that one letter: "Female" gives 0,
  // which GenderChanged takes as "write nothing".
  const std::u16string Letter = UpperCaseStr(Trim(aText));
  if (Letter == u"F") return ZTSysFemaleGenderID;
  if (Letter == u"M") return ZTSysMaleGenderID;
  if (Letter == u"O") return ZTSysOtherGenderID;
  return 0;
}

// ---- TfmSocietiesMembershipUpdate ----

TfmSocietiesMembershipUpdate::TfmSocietiesMembershipUpdate(TComponent* AOwner, std::u16string_view aIniName,
                                                           const std::u16string& aCaption)
    : TZTSysRapidEntryForm(AOwner, aIniName, aCaption) {
  AsksBeforeClose = false;
  // Both SQL texts are kept as loaded. FetchClick fills the zone into AllMembersSQLStr with
  // FormatValues, and hands ViewerSQLStr to the viewer together with the zone's ID.
  AllMembersSQLStr = ResByName(u"SocietiesMembershipFormAllMembersSQL")->SQLStr;
  ViewerSQLStr = ResByName(u"SocietiesMembershipFormSummarySQL")->SQLStr;
  Grid->SetTableName(u"People");
  Grid->SetResourceName(u"SocietiesMembershipUpdate");

  CreateSummaryPanel(130);
  Splitter->SetTop(135);
  CreateCoopZonePickers(10, 150, 10, 50, 300);
  lbDate = Make<TLabel>(SummaryPanel);
  lbDate->SetName(u"lbDate");
  lbDate->SetParent(SummaryPanel);
  lbDate->SetLeft(10);
  lbDate->SetTop(88);
  lbDate->SetCaption(u"Membership Start Date");
  DateEdit = Make<TDateTimePicker>(SummaryPanel);
  DateEdit->SetName(u"DateEdit");
  DateEdit->SetParent(SummaryPanel);
  DateEdit->SetBounds(150, 90, 200, DateEdit->Height());
  // The whole part of the value is the day and the fraction the time, so 45000.75 becomes 45000.
  // The date is later matched with "=" against DateRenewed and DateDone, where a leftover time of
  // day could prevent a match.
  DateEdit->SetDate(std::floor(Clock().Now()));
  Viewer = Make<TfwDataviewer>(SummaryPanel, u"Depots", alRight, ditIcon);
  Viewer->SetName(u"Viewer");
  Viewer->SetParent(SummaryPanel);
  Viewer->SetWidth(450);
  Viewer->SetAnchors({akTop, akRight, akBottom});
  Viewer->SetContent(u"No data yet loaded");

  AddFetchButton();
  AddShowLogButton();
  AddPrintReportButton(u"Print the membership report for this depot", [this](TObject* S) { PrintReportClick(S); });
  tbAddMember = MainToolbar->AddButton(
      u"Add Member", 99, [this](TObject* S) { AddMemberClick(S); }, u"Add a new member to the selected society");
  tbRemoveDuplicate = MainToolbar->AddButton(
      u"Remove Duplicate", 2, [this](TObject* S) { RemoveDuplicateClick(S); },
      u"Remove duplicates of this record, merging membership details back to this record");
  // These buttons work on the fetched zone, so they stay disabled until FetchClick has got past
  // FetchSociety.
  for (TToolButton* Button : {tbShowLog, tbPrintReport, tbAddMember, tbRemoveDuplicate}) Button->SetEnabled(false);
  tbPost->SetVisible(false);
  SetWidth(1000);
  SetHeight(Screen().Height() - 20);
  TCustomForm::SetPosition(poScreenCenter);
}

void TfmSocietiesMembershipUpdate::DoShow() {
  TZTSysRapidEntryForm::DoShow();
  // Set after the inherited DoShow, so that this state is the one that remains when the window
  // appears.
  tbPost->SetEnabled(false);
}

void TfmSocietiesMembershipUpdate::FetchClick(TObject*) {
  // When FetchSociety reports false, the viewer, the column setup and the buttons all stay as they
  // were.
  if (!FetchSociety(*luZones)) return;
  const int32_t Zone = luZones->ID();
  Viewer->Title = luZones->Text();
  Viewer->SQLStr = ViewerSQLStr;
  Viewer->SetID(Zone);
  TClientDataSet& CDS = Grid->CDS();
  // The question comes only for a set that opened and has no rows. A set that is not active skips
  // it and goes straight on to the hooks.
  if (CDS.Active() && CDS.IsEmpty() && GlobalDialogs()->SimpleCheck(std::u16string(ZTSysNoCurrentMembers))) {
    // The copy is closed before the query gets its new SQL, and it is reopened only if the query
    // became active. The message below therefore covers both a query that did not open and one
    // that returned no rows.
    CDS.Close();
    Grid->Q()->RefreshData(FormatValues(AllMembersSQLStr, Zone));
    if (Grid->Q()->Active()) CDS.Open();
    Grid->Q()->CloseUnprepare();
    if (!CDS.Active() || CDS.IsEmpty()) ShowTimedMessage(ZTSysNoOlderMembers);
  }
  // Hooked after the last possible reopening, because the events are set on the field objects
  // found in the set at this moment.
  HookCellHandlers();
  // Existing sizes are for display only; new ones are typed into NewFieldSizes, whose handler
  // writes the farm fields.
  if (TField* Sizes = CDS.FindField(u"FieldSizes")) Sizes->SetReadOnly(true);
  ZTSysSetColumnWidth(*Grid, u"ID", 0, 70);
  ZTSysSetColumnWidth(*Grid, u"Farmer", 0, 200);
  ZTSysSetColumnWidth(*Grid, u"ZTIDNum", 0, 100);
  ZTSysSetColumnWidth(*Grid, u"Gender", 70, 70);
  ZTSysSetColumnWidth(*Grid, u"DateOfBirth", 90, 90);
  ZTSysSetColumnWidth(*Grid, u"EntrDate", 90, 90);
  for (const char16_t* Name : {u"Dues", u"Volume", u"EntrFee", u"ShareCapital"}) ZTSysSetColumnWidth(*Grid, Name, 70, 0);
  ZTSysSetColumnWidth(*Grid, u"PhoneNumbers", 150, 100);
  for (TToolButton* Button : {tbShowLog, tbPrintReport, tbAddMember, tbRemoveDuplicate}) Button->SetEnabled(true);
}

void TfmSocietiesMembershipUpdate::HookCellHandlers() {
  TClientDataSet& CDS = Grid->CDS();
  // Texts remembered from the previous set of rows must not be compared with edits in the new one.
  FOldTexts.clear();
  using THandler = void (TfmSocietiesMembershipUpdate::*)(TField&);
  // Dues and EntrDate are not in this table, so changing them writes nothing by itself.
  // VolumeChanged reads Dues, and PaymentChanged reads EntrDate, from the row when their own
  // column changes.
  const std::pair<const char16_t*, THandler> Handlers[] = {
      {u"Farmer", &TfmSocietiesMembershipUpdate::FarmerChanged},
      {u"DateOfBirth", &TfmSocietiesMembershipUpdate::DateOfBirthChanged},
      {u"Gender", &TfmSocietiesMembershipUpdate::GenderChanged},
      {u"PhoneNumbers", &TfmSocietiesMembershipUpdate::PhoneNumbersChanged},
      {u"Volume", &TfmSocietiesMembershipUpdate::VolumeChanged},
      {u"EntrFee", &TfmSocietiesMembershipUpdate::EntrFeeChanged},
      {u"ShareCapital", &TfmSocietiesMembershipUpdate::ShareCapitalChanged},
      {u"NewFieldSizes", &TfmSocietiesMembershipUpdate::NewFieldSizesChanged},
      {u"IDCardNumber", &TfmSocietiesMembershipUpdate::IDCardNumberChanged},
  };
  for (const auto& [Name, Handler] : Handlers) {
    TField* Field = CDS.FindField(Name);
    if (Field == nullptr) continue;
    // The value before the change, which the handler compares the new one with.
    Field->OnValidate = [this](TField& F) {
      // There is one entry for each column, not for each row: it is overwritten at every
      // validation, so it is meaningful only to the OnChange that follows.
      for (auto& Entry : FOldTexts)
        if (Entry.first == F.FieldName()) {
          Entry.second = F.AsString();
          return;
        }
      FOldTexts.emplace_back(F.FieldName(), F.AsString());
    };
    // The member pointer is copied into the lambda because the Handlers table is local and gone by
    // the time the event fires. The init-capture is needed since a structured binding cannot be
    // captured plainly before C++20.
    Field->OnChange = [this, Handler = Handler](TField& F) { (this->*Handler)(F); };
  }
}

std::u16string TfmSocietiesMembershipUpdate::OldText(const TField& aField) const {
  for (const auto& Entry : FOldTexts)
    if (Entry.first == aField.FieldName()) return Entry.second;
  // A column that has not been validated since the last hooking has no entry and counts as
  // formerly empty, so any non-empty text in it is seen as a change.
  return {};
}

int32_t TfmSocietiesMembershipUpdate::RowFarmer() const {
  TField* ID = Grid->CDS().FindField(u"ID");
  return ID != nullptr ? ID->AsInteger() : 0;
}

void TfmSocietiesMembershipUpdate::WriteCell(TObject* aSender, const std::function<void()>& aWrite) {
  try {
    // aWrite gives up a change by throwing; a plain return, even an early one with nothing
    // written, counts as success. Exceptions derived from std::exception end here and the caller
    // gets no result, so a handler that needs to know the outcome must keep a flag, as
    // NewFieldSizesChanged does.
    ZTSysInTransaction(aWrite);
  } catch (const std::exception& E) {
    DBObject()->AppExceptionCatchDisconnected(aSender, E);
  }
}

void TfmSocietiesMembershipUpdate::FarmerChanged(TField& aField) {
  if (aField.AsString() == OldText(aField)) return;
  std::u16string First, Last;
  // Both name columns are written each time. A single word such as "Ama" therefore also empties
  // LastName.
  ZTSysSplitFullName(aField.AsString(), First, Last);
  const int32_t Farmer = RowFarmer();
  WriteCell(this, [&] {
    ZTSysExecWrite(*CustomFormsSensitiveQ(), u" UPDATE People SET FirstName = :1, LastName = :2 WHERE ID = :3 ",
                   [&](TfwQuery& Q) {
                     Q.ParamByName(u"1")->SetAsString(First);
                     Q.ParamByName(u"2")->SetAsString(Last);
                     Q.ParamByName(u"3")->SetAsInteger(Farmer);
                   });
    // Logged inside the callback, after the update, so a failing update throws first and leaves no
    // history entry. The other handlers keep the same order.
    DBObject()->LogEditHistory(u"People", u"EDT", -1, Farmer);
  });
}

void TfmSocietiesMembershipUpdate::DateOfBirthChanged(TField& aField) {
  if (aField.AsString() == OldText(aField)) return;
  const int32_t Farmer = RowFarmer();
  WriteCell(this, [&] {
    ZTSysExecWrite(*CustomFormsSensitiveQ(), u" UPDATE People SET DateOfBirth = :1 WHERE ID = :2 ", [&](TfwQuery& Q) {
      // A blanked cell stores NULL and so removes the birth date.
      if (aField.IsNull())
        Q.ParamByName(u"1")->Clear();
      else
        Q.ParamByName(u"1")->SetAsDate(aField.AsDateTime());
      Q.ParamByName(u"2")->SetAsInteger(Farmer);
    });
    DBObject()->LogEditHistory(u"People", u"EDT", -1, Farmer);
  });
}

void TfmSocietiesMembershipUpdate::GenderChanged(TField& aField) {
  if (aField.AsString() == OldText(aField)) return;
  const int32_t Gender = ZTSysGenderID(aField.AsString());
  // Blank or unrecognised text leaves the stored gender as it is.
  if (Gender == 0) return;
  const int32_t Farmer = RowFarmer();
  WriteCell(this, [&] {
    ZTSysExecWrite(*CustomFormsSensitiveQ(), u" UPDATE People SET GenderID = :1 WHERE ID = :2 ", [&](TfwQuery& Q) {
      Q.ParamByName(u"1")->SetAsInteger(Gender);
      Q.ParamByName(u"2")->SetAsInteger(Farmer);
    });
    DBObject()->LogEditHistory(u"People", u"EDT", -1, Farmer);
  });
}

void TfmSocietiesMembershipUpdate::IDCardNumberChanged(TField& aField) {
  if (aField.AsString() == OldText(aField)) return;
  const int32_t Farmer = RowFarmer();
  WriteCell(this, [&] {
    ZTSysExecWrite(*CustomFormsSensitiveQ(), u" UPDATE People SET IDCardNumber = :1 WHERE ID = :2 ", [&](TfwQuery& Q) {
      Q.ParamByName(u"1")->SetAsString(aField.AsString());
      Q.ParamByName(u"2")->SetAsInteger(Farmer);
    });
    DBObject()->LogEditHistory(u"People", u"EDT", -1, Farmer);
  });
}

void TfmSocietiesMembershipUpdate::PhoneNumbersChanged(TField& aField) {
  // Both texts are trimmed, so blanks added at the ends alone cause no database work. The whole
  // cell is treated as one number.
  const std::u16string New(Trim(aField.AsString())), Old(Trim(OldText(aField)));
  if (New == Old) return;
  const int32_t Farmer = RowFarmer();
  WriteCell(this, [&] {
    // The farmer's phone rows, each with its number as typed.
    std::vector<std::pair<int32_t, std::u16string>> Phones;
    TfwQuery* Q = ExecQ();
    Q->CloseUnprepare();
    try {
      Q->SetSQLText(u" SELECT ID, PhoneNumber FROM Phones WHERE LinkTable = 'People' AND LinkID = :1 ORDER BY ID ");
      Q->Prepare();
      Q->ParamByName(u"1")->SetAsInteger(Farmer);
      Q->Open();
      for (; !Q->Eof(); Q->Next()) Phones.emplace_back(Q->Fields(0)->AsInteger(), Q->Fields(1)->AsString());
    } catch (...) {
      Q->CloseUnprepare();
      throw;
    }
    Q->CloseUnprepare();
    // Returns the lowest matching row ID, since the rows were read in ID order, or 0 when the
    // farmer has no such number.
    auto Find = [&](const std::u16string& aNumber) -> int32_t {
      const std::u16string Digits = UpdateWithoutBlanks(aNumber);
      for (const auto& [ID, Number] : Phones)
        if (UpdateWithoutBlanks(Number) == Digits) return ID;
      return 0;
    };
    // An empty old text is not looked up, because it would match a stored number made only of
    // blanks.
    const int32_t OldRow = Old.empty() ? 0 : Find(Old);
    if (New.empty()) {
      // With no stored row for the old number there is nothing to delete, and the transaction ends
      // without a write.
      if (OldRow == 0) return;
      ZTSysExecWrite(*CustomFormsSensitiveQ(), u" DELETE FROM Phones WHERE ID = :1 ",
                     [&](TfwQuery& W) { W.ParamByName(u"1")->SetAsInteger(OldRow); });
      DBObject()->LogEditHistory(u"Phones", u"DELETE", -1, OldRow);
      return;
    }
    // The new number is already among the farmer's rows. This also catches a change of spacing
    // only: "0244111" retyped as "0244 111" finds its own row and leaves the stored form alone.
    if (Find(New) != 0) return;
    // A changed number replaces the old one; a number of its own is added.
    if (OldRow != 0) {
      ZTSysExecWrite(*CustomFormsSensitiveQ(), u" UPDATE Phones SET PhoneNumber = :1 WHERE ID = :2 ", [&](TfwQuery& W) {
        W.ParamByName(u"1")->SetAsString(New);
        W.ParamByName(u"2")->SetAsInteger(OldRow);
      });
      DBObject()->LogEditHistory(u"Phones", u"EDT", -1, OldRow);
      return;
    }
    // Reached when the old text was empty or matched no row. ZTSysInsertWithID returns the new
    // row's ID for the history, and the callback binds only the other parameters.
    const int32_t ID = ZTSysInsertWithID(
        *CustomFormsSensitiveQ(),
        u" INSERT INTO Phones (ID, LinkID, LinkTable, PhoneNumber, PhonesTypeID) VALUES (:ID, :1, 'People', :2, :3) ",
        [&](TfwQuery& W) {
          W.ParamByName(u"1")->SetAsInteger(Farmer);
          W.ParamByName(u"2")->SetAsString(New);
          W.ParamByName(u"3")->SetAsInteger(ZTSysMobilePhonesTypeID);
        });
    DBObject()->LogEditHistory(u"Phones", u"INSERT", -1, ID);
  });
}

void TfmSocietiesMembershipUpdate::VolumeChanged(TField& aField) {
  if (aField.AsString() == OldText(aField)) return;
  TClientDataSet& CDS = Grid->CDS();
  const double Volume = UpdateFloat(&aField);
  // Clearing the volume or typing 0 does not touch a stored record.
  if (Volume == 0) return;
  const double Dues = UpdateFloat(CDS.FindField(u"Dues"));
  const int32_t Farmer = RowFarmer(), Zone = luZones->ID();
  // The date picker, not the grid row, decides which membership record is meant. With volume 12.5
  // and dues 5, a single record of that date gets both values; otherwise a new record is inserted
  // with them.
  const double YearDate = DateEdit->Date();
  WriteCell(this, [&] {
    const std::vector<int32_t> Found =
        UpdateIDs(u" SELECT ID FROM MembershipDetails WHERE FarmersID = :1 AND DateRenewed = :2 ", [&](TfwQuery& Q) {
          Q.ParamByName(u"1")->SetAsInteger(Farmer);
          Q.ParamByName(u"2")->SetAsDate(YearDate);
        });
    if (Found.size() == 1) {
      ZTSysExecWrite(*CustomFormsSensitiveQ(), u" UPDATE MembershipDetails SET DuesPaid = :1, Volume = :2 WHERE ID = :3 ",
                     [&](TfwQuery& Q) {
                       Q.ParamByName(u"1")->SetAsFloat(Dues);
                       Q.ParamByName(u"2")->SetAsFloat(Volume);
                       Q.ParamByName(u"3")->SetAsInteger(Found[0]);
                     });
      DBObject()->LogEditHistory(u"MembershipDetails", u"EDIT", -1, Found[0]);
      return;
    }
    // Must run before the insert: it covers all of the farmer's records, so run afterwards it
    // would clear the flag on the new one as well.
    ZTSysExecWrite(*CustomFormsSensitiveQ(), u" UPDATE MembershipDetails SET \"Current\" = FALSE WHERE FarmersID = :1 ",
                   [&](TfwQuery& Q) { Q.ParamByName(u"1")->SetAsInteger(Farmer); });
    const int32_t ID = ZTSysInsertWithID(
        *CustomFormsSensitiveQ(),
        u" INSERT INTO MembershipDetails (ID, FarmersID, SocietiesID, DateRenewed, DuesPaid, Volume) "
        u"VALUES (:ID, :1, :2, :3, :4, :5) ",
        [&](TfwQuery& Q) {
          Q.ParamByName(u"1")->SetAsInteger(Farmer);
          Q.ParamByName(u"2")->SetAsInteger(Zone);
          Q.ParamByName(u"3")->SetAsDate(YearDate);
          Q.ParamByName(u"4")->SetAsFloat(Dues);
          Q.ParamByName(u"5")->SetAsFloat(Volume);
        });
    DBObject()->LogEditHistory(u"MembershipDetails", u"INSERT", -1, ID);
  });
}

void TfmSocietiesMembershipUpdate::EntrFeeChanged(TField& aField) {
  PaymentChanged(aField, ZTSysEntranceFeeTypeID, ZTSysNoEntranceDateForFee);
}

void TfmSocietiesMembershipUpdate::ShareCapitalChanged(TField& aField) {
  PaymentChanged(aField, ZTSysShareCapitalTypeID, ZTSysNoEntranceDateForShares);
}

void TfmSocietiesMembershipUpdate::PaymentChanged(TField& aField, int32_t aTypeID, std::u16string_view aNoDateMessage) {
  // Shared by the entrance fee and the share capital, which differ only in the transaction type
  // and the message. The payment is dated by the row's entrance date, not by DateEdit.
  if (aField.AsString() == OldText(aField)) return;
  const double Amount = UpdateFloat(&aField);
  if (Amount == 0) return;
  TField* EntrDate = Grid->CDS().FindField(u"EntrDate");
  if (EntrDate == nullptr || EntrDate->IsNull()) {
    ShowMessage(std::u16string(aNoDateMessage));
    // Written back as 0, which writes nothing.
    aField.SetAsFloat(0);
    return;
  }
  const double DateDone = EntrDate->AsDateTime();
  const int32_t Farmer = RowFarmer(), Zone = luZones->ID();
  WriteCell(this, [&] {
    // The type is part of the match, so a fee and share capital paid on the same date remain
    // separate transactions. Exactly one match is updated; any other count leads to an insert.
    const std::vector<int32_t> Found = UpdateIDs(
        u" SELECT ID FROM CoopTransactions WHERE FarmersID = :1 AND TransactionsTypeID = :2 AND DateDone = :3 ",
        [&](TfwQuery& Q) {
          Q.ParamByName(u"1")->SetAsInteger(Farmer);
          Q.ParamByName(u"2")->SetAsInteger(aTypeID);
          Q.ParamByName(u"3")->SetAsDate(DateDone);
        });
    if (Found.size() == 1) {
      ZTSysExecWrite(*CustomFormsSensitiveQ(), u" UPDATE CoopTransactions SET ReceivedFromFarmer = :1 WHERE ID = :2 ",
                     [&](TfwQuery& Q) {
                       Q.ParamByName(u"1")->SetAsFloat(Amount);
                       Q.ParamByName(u"2")->SetAsInteger(Found[0]);
                     });
      DBObject()->LogEditHistory(u"CoopTransactions", u"EDIT", -1, Found[0]);
      return;
    }
    const int32_t ID = ZTSysInsertWithID(
        *CustomFormsSensitiveQ(),
        u" INSERT INTO CoopTransactions (ID, FarmersID, SocietiesID, DateDone, TransactionsTypeID, StatusID, "
        u"ReceivedFromFarmer) VALUES (:ID, :1, :2, :3, :4, :5, :6) ",
        [&](TfwQuery& Q) {
          Q.ParamByName(u"1")->SetAsInteger(Farmer);
          Q.ParamByName(u"2")->SetAsInteger(Zone);
          Q.ParamByName(u"3")->SetAsDate(DateDone);
          Q.ParamByName(u"4")->SetAsInteger(aTypeID);
          Q.ParamByName(u"5")->SetAsInteger(ZTSysNewTransactionStatusID);
          Q.ParamByName(u"6")->SetAsFloat(Amount);
        });
    DBObject()->LogEditHistory(u"CoopTransactions", u"INSERT",
                               aTypeID == ZTSysEntranceFeeTypeID ? ZTSysNewTransactionStatusID : ZTSysShareCapitalTypeID,
                               ID);
  });
}

void TfmSocietiesMembershipUpdate::NewFieldSizesChanged(TField& aField) {
  // There is no comparison with the old text here: entering the same sizes again runs the whole
  // path and, if fields exist for the date, asks before replacing them.
  const std::u16string Text(Trim(aField.AsString()));
  if (Text.empty()) return;
  // The text is read whole before anything is written: a wrong item writes nothing.
  std::vector<double> Sizes;
  std::u16string Bad;
  if (!ZTSysReadNumbers(Text, Sizes, Bad)) {
    ShowMessage(FormatValues(ZTSysFieldSizeNotNumber, Bad));
    return;
  }
  std::vector<double> Fields;
  // Zero and negative sizes are dropped without a message: 1.5, 0 and 2 leave two fields, and a
  // text with no positive size writes nothing.
  for (double Size : Sizes)
    if (Size > 0) Fields.push_back(Size);
  if (Fields.empty()) return;
  const int32_t Farmer = RowFarmer(), Zone = luZones->ID();
  const double YearDate = DateEdit->Date();
  std::vector<int32_t> Existing;
  try {
    // Looked up before WriteCell so that the question below is answered while no transaction of
    // this handler is open. That is why this read needs its own catch.
    Existing = UpdateIDs(u" SELECT ID FROM FarmFields WHERE FarmersID = :1 AND DateDone = :2 ", [&](TfwQuery& Q) {
      Q.ParamByName(u"1")->SetAsInteger(Farmer);
      Q.ParamByName(u"2")->SetAsDate(YearDate);
    });
  } catch (const std::exception& E) {
    DBObject()->AppExceptionCatchDisconnected(this, E);
    return;
  }
  if (!Existing.empty() && !GlobalDialogs()->SimpleCheck(
                               FormatValues(ZTSysReplaceFieldsQuestion, static_cast<int32_t>(Existing.size()))))
    return;
  int32_t Written = 0;
  bool Done = false;
  WriteCell(this, [&] {
    Written = 0;
    // Deletes and inserts share one transaction, so a failing insert does not cost the farmer the
    // old fields. With two existing fields and the sizes 1.5 and 2, two rows are deleted, two
    // inserted, and Written ends at 2.
    for (int32_t ID : Existing) {
      ZTSysExecWrite(*CustomFormsSensitiveQ(), u" DELETE FROM FarmFields WHERE ID = :1 ",
                     [&](TfwQuery& Q) { Q.ParamByName(u"1")->SetAsInteger(ID); });
      DBObject()->LogEditHistory(u"FarmFields", u"DELETE", -1, ID);
    }
    for (double Size : Fields) {
      const int32_t ID = ZTSysInsertWithID(
          *CustomFormsSensitiveQ(),
          u" INSERT INTO FarmFields (ID, FarmersID, SocietiesID, DateDone, AcreageTotal, AcreageCocoa) "
          u"VALUES (:ID, :1, :2, :3, :4, :5) ",
          [&](TfwQuery& Q) {
            Q.ParamByName(u"1")->SetAsInteger(Farmer);
            Q.ParamByName(u"2")->SetAsInteger(Zone);
            Q.ParamByName(u"3")->SetAsDate(YearDate);
            // The one typed size is stored both as the total and as the cocoa acreage.
            Q.ParamByName(u"4")->SetAsFloat(Size);
            Q.ParamByName(u"5")->SetAsFloat(Size);
          });
      DBObject()->LogEditHistory(u"FarmFields", u"INSERT", -1, ID);
      ++Written;
    }
    // WriteCell keeps exceptions to itself, so this flag is how the code below learns that the
    // callback reached its end and a success message is due.
    Done = true;
  });
  if (!Done) return;
  if (Written == 1)
    ShowTimedMessage(ZTSysFieldAdded);
  else
    ShowTimedMessageFmt(ZTSysFieldsAdded, Written);
}

std::u16string TfmSocietiesMembershipUpdate::PersonSummary(int32_t aID) const {
  std::u16string Name, Born, Phone;
  TfwQuery* Q = ExecQ();
  Q->CloseUnprepare();
  try {
    // MIN reduces several phone rows to one value, as a subquery in the select list may return
    // only one. It picks the smallest number as text.
    Q->SetSQLText(
        u" SELECT P.FullName, CAST(P.DateOfBirth AS VARCHAR(20)), (SELECT MIN(H.PhoneNumber) FROM Phones H "
        u"WHERE H.LinkTable = 'People' AND H.LinkID = P.ID) FROM People P WHERE P.ID = :1 ");
    Q->Prepare();
    Q->ParamByName(u"1")->SetAsInteger(aID);
    Q->Open();
    if (!Q->Eof()) {
      Name = Q->Fields(0)->AsString();
      Born = Q->Fields(1)->AsString();
      Phone = Q->Fields(2)->AsString();
    }
  } catch (...) {
    Q->CloseUnprepare();
    throw;
  }
  Q->CloseUnprepare();
  // Reads like "40 (Ama Mensah, born -, phone -)" when date and phone are missing. The leading ID
  // completes the "ID%s" in the merge question.
  return FormatValues(u"%d (%s, born %s, phone %s)", aID, Name, Born.empty() ? u"-" : Born,
                      Phone.empty() ? u"-" : Phone);
}

void TfmSocietiesMembershipUpdate::RemoveDuplicateClick(TObject*) {
  TClientDataSet& CDS = Grid->CDS();
  if (!CDS.Active() || CDS.IsEmpty()) return;
  const std::u16string Name = UpperCaseStr(CDS.FieldByName(u"Farmer")->AsString());
  // The rows of the name in grid order, found by walking the copy: the name never becomes filter text.
  std::vector<int32_t> IDs;
  // Controls are disabled so that the grid does not follow the walk, and the bookmark puts the
  // user back on the selected row.
  CDS.DisableControls();
  const TBookmark Here = CDS.GetBookmark();
  for (CDS.First(); !CDS.Eof(); CDS.Next())
    if (UpperCaseStr(CDS.FieldByName(u"Farmer")->AsString()) == Name) IDs.push_back(CDS.FieldByName(u"ID")->AsInteger());
  CDS.GotoBookmark(Here);
  CDS.EnableControls();
  if (IDs.size() == 1) {
    ShowMessage(std::u16string(ZTSysOnlyOneOfName));
  } else if (IDs.size() > 1) {
    // Only the first two matches take part. For the IDs 12, 40 and 77, person 12 is kept and 40
    // removed, whichever of the rows was selected; 77 needs another click. A row with ID 0 stands
    // for no stored person and cannot be merged.
    if (IDs[0] == 0 || IDs[1] == 0) {
      ShowMessage(std::u16string(ZTSysNoValidIDToMerge));
    } else if (GlobalDialogs()->SimpleCheck(
                   FormatValues(ZTSysKeepRemoveQuestion, PersonSummary(IDs[0]), PersonSummary(IDs[1])))) {
      // The order of the arguments matters: the first ID is the one the question names as kept,
      // the second the one removed. Both go into the script text as integers.
      const std::u16string Result =
          DBObject()->ExecScript(ZTSysMergePeopleRunScript, IntToStr(IDs[0]), IntToStr(IDs[1]));
      // A failing script has shown its error: no "Done" then.
      if (Result.rfind(u"Script executed ok", 0) == 0) ShowTimedMessage(u"Done");
    }
  }
  // Runs after a message, a refusal and a merge alike. The handlers are hooked last, once the grid
  // has been given the zone again.
  CDS.SetFilterText({});
  CDS.SetFiltered(false);
  Grid->SetParamID(luZones->ID());
  HookCellHandlers();
}

void TfmSocietiesMembershipUpdate::AddMemberClick(TObject*) {
  // Made once and reused. The co-op and zone are set on every click, so a window opened earlier
  // still follows the present choice in the pickers.
  if (NewMembershipForm == nullptr) NewMembershipForm = Make<TNewMembershipForm>(this);
  NewMembershipForm->Show();
  if (NewMembershipForm->luDistricts != nullptr) NewMembershipForm->luDistricts->SetID(luDistricts->ID());
  if (NewMembershipForm->luZones != nullptr) NewMembershipForm->luZones->SetID(luZones->ID());
}

void TfmSocietiesMembershipUpdate::PrintReportClick(TObject*) {
  TfwResource* Report = ResByName(u"Single Zone Membership Report");
  // The report is run for the zone in the picker at the time of the click.
  Report->SetVariableID(luZones->ID());
  Report->Execute(nullptr);
}

}  // namespace kvr
