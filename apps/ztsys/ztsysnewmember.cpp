/*
 * Takes a new member's data in a one-row, in-memory dataset and writes it on Post as person,
 * farmer, membership, phone, farm fields and payments in one transaction. New fills the row with
 * defaults read from the database, and Post checks it, parses the field sizes and runs the save
 * steps. SavePerson must run first, because the ID it gets back, held in NewMemberID and in the
 * row's ID field, links everything written after it. The steps share two queries, ExecQ and the
 * one from CustomFormsSensitiveQ, so each step must read its results before the next statement
 * replaces them. Remarks gathered in FNotes are shown only after a commit; a failed save shows its
 * error instead.
 */
#include "apps/ztsys/ztsysnewmember.h"

#include "apps/ztsys/ztsysrapidentry.h"
#include "engine/components/kvrcompdatabase.h"
#include "framework/controls/fwcombobox.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwguiblocks.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/forms/fwfieldlayouts.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/model/fwsystemqueries.h"
#include "framework/shell/fwresources.h"
#include "platform/component/cmpclock.h"
#include "platform/data/dbclientdataset.h"
#include "platform/data/dbfields.h"
#include "platform/data/dbparams.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uidatectrls.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uistdctrls.h"
#include "platform/ui/uitoolbar.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace kvr {

namespace {

// The one place that holds the shared query, empty until CustomFormsSensitiveQ fills it and again
// after FreeCustomFormsSensitiveQ.
std::unique_ptr<TfwSensitiveQuery>& NewMemberSharedQuery() {
  static std::unique_ptr<TfwSensitiveQuery> Query;
  return Query;
}

// Calls a database function by selecting it from the People row with the lowest ID, which limits
// the answer to one row: DefaultDues becomes SELECT DefaultDues() FROM People and so on. The name
// is pasted into the SQL text, so pass only fixed names. An empty People table or a null answer
// gives 0. It uses ExecQ and so replaces whatever statement that query held.
double ReadDefaultFunction(std::u16string_view aFunction) {
  TfwQuery* Q = ExecQ();
  Q->RefreshData(u" SELECT " + std::u16string(aFunction) +
                 u"() FROM People WHERE ID = (SELECT MIN(ID) FROM People) ");
  double Result = 0;
  if (Q->Active() && !Q->IsEmpty() && !Q->Fields(0)->IsNull()) Result = Q->Fields(0)->AsFloat();
  Q->CloseUnprepare();
  return Result;
}

// One column of the in-memory row. Size is the greatest text length for the string columns and 0
// for the others.
struct TNmFieldDef {
  std::u16string_view Name;
  TFieldType Type;
  int32_t Size;
};
// The row being entered, in the layout's order.
constexpr TNmFieldDef NmRowFields[] = {
    {u"ID", ftInteger, 0},         {u"TitleID", ftInteger, 0},      {u"FirstName", ftWideString, 30},
    {u"LastName", ftWideString, 30}, {u"GenderID", ftInteger, 0},   {u"DateOfBirth", ftDate, 0},
    {u"DuesPaid", ftFloat, 0},     {u"Volume", ftFloat, 0},         {u"PhoneNum", ftWideString, 20},
    {u"FieldSizes", ftWideString, 30}, {u"EntrDate", ftDate, 0},    {u"EntrFee", ftFloat, 0},
    {u"ShareCapital", ftFloat, 0}, {u"IDCardNum", ftWideString, 30},
};

double NmToday() { return std::floor(Clock().Now()); }

// The ID is not supplied by the program: it is an output parameter, read after the insert.
constexpr std::u16string_view NmPersonInsert =
    u" INSERT INTO People (ID, TitleID, FullName, FirstName, LastName, SocietiesID, GenderID, PersonTypeID, "
    u"DateOfBirth, IDCardNumber)  VALUES (:ID, :TitleID, :FullName, :FirstName, :LastName, :SocietiesID, :GenderID, "
    u":PersonTypeID, :DateOfBirth, :IDCardNumber) ";
// The co-operative number is issued by the database from the zone's station mark.
constexpr std::u16string_view NmFarmerInsert =
    u"INSERT INTO Farmers (ID, ZTIDNum) VALUES (:ID, NewZTIDNum(:SocietiesID)) ";
constexpr std::u16string_view NmFarmerNumber = u"SELECT ZTIDNum FROM Farmers WHERE ID = :ID";
// Takes the current mark off all of the farmer's memberships, so it has to run before the new one
// is inserted.
constexpr std::u16string_view NmMembershipRetire =
    u"UPDATE MembershipDetails SET \"Current\" = false WHERE FarmersID = :FarmersID";
// Does not name the "Current" column, so the new row gets the column's default.
constexpr std::u16string_view NmMembershipInsert =
    u" INSERT INTO MembershipDetails (FarmersID, SocietiesID, DuesPaid, Volume, DateRenewed,  AuthorID)  VALUES "
    u"(:FarmersID, :SocietiesID, :DuesPaid, :Volume, :DateRenewed,  :AuthorID) ";
// Removes the spaces from the stored number only. The caller must pass its number without spaces,
// or an equal number would not be found.
constexpr std::u16string_view NmPhoneFind =
    u"SELECT ID FROM Phones WHERE LinkTable = 'People' AND LinkID = :LinkID AND REPLACE(' ' WITH '' IN "
    u"PhoneNumber) = :PhoneNumber";
constexpr std::u16string_view NmPhoneInsert =
    u"INSERT INTO Phones (LinkTable, LinkID, PhoneNumber, PhonesTypeID) VALUES ('People', :LinkID, :PhoneNumber, "
    u":PhonesTypeID)";
// The parameters 1 to 4 are bound by these names, not by position.
constexpr std::u16string_view NmFieldInsert =
    u" INSERT INTO FarmFields  (ID, FarmersID, SocietiesID, DateDone, AcreageTotal)  VALUES  (:ID, :1, :2, :3, :4) ";
constexpr std::u16string_view NmPaymentFind =
    u" SELECT ID FROM CoopTransactions WHERE FarmersID = :FarmersID AND TransactionsTypeID = :TypeID AND DateDone = "
    u":DateDone ";
// Replaces the amount and leaves the payment's date, type and status alone.
constexpr std::u16string_view NmPaymentUpdate = u" UPDATE CoopTransactions  SET ReceivedFromFarmer = :1  WHERE ID = :2 ";
constexpr std::u16string_view NmPaymentInsert =
    u" INSERT INTO CoopTransactions (ID, FarmersID, SocietiesID, DateDone, TransactionsTypeID, StatusID, "
    u"ReceivedFromFarmer) VALUES (:ID, :FarmersID, :SocietiesID, :DateDone, :TypeID, :StatusID, :Amount) ";

// A statement on aQuery, prepared, its parameters filled by Fill; raises what the database raises.
template <class F>
void NmRun(TfwQuery& aQuery, std::u16string_view aSQL, F&& Fill) {
  // The query may still hold another step's statement, so that is dropped before the text changes.
  // Fill runs between Prepare and ExecSQL. The statement stays prepared afterwards, which lets the
  // caller read an output parameter; the caller then releases the query.
  aQuery.CloseUnprepare();
  aQuery.SetSQLText(std::u16string(aSQL));
  aQuery.Prepare();
  Fill(aQuery);
  aQuery.ExecSQL();
}

// Marks the ID parameter as one the database fills. Call it inside Fill, before the statement
// runs, and only for inserts that return a new ID: the Farmers insert takes its ID as input.
void NmOutputID(TfwQuery& aQuery) {
  TParam* ID = aQuery.ParamByName(u"ID");
  ID->SetParamType(ptOutput);
  ID->SetDataType(ftInteger);
}

TLabel* NmLabel(TWinControl* aParent, const std::u16string& aName, const std::u16string& aCaption, int32_t aLeft,
                int32_t aTop) {
  auto* Label = Make<TLabel>(aParent);
  Label->SetName(aName);
  Label->SetParent(aParent);
  Label->SetCaption(aCaption);
  Label->SetLeft(aLeft);
  Label->SetTop(aTop);
  return Label;
}

// A picker of the summary panel: with its View button the combo sits in its holder panel, which is
// what gets placed.
TfwComboBox* NmCombo(TWinControl* aParent, const std::u16string& aName, const std::u16string& aSQL,
                     const std::u16string& aTableName, int32_t aTop) {
  auto* Combo = Make<TfwComboBox>(aParent, aSQL);
  Combo->SetName(aName);
  Combo->SetParent(aParent);
  Combo->SetTableName(aTableName);
  Combo->HolderPanel()->SetBounds(180, aTop, 250, 24);
  Combo->HolderPanel()->SetAnchors(TAnchors{akLeft, akTop, akRight});
  return Combo;
}

}  // namespace

// Makes the query on first use and registers its release at the same moment, so there is one
// registration for each query made. The pointer stays owned here: callers must not delete it or
// keep it past the end of the connection.
TfwSensitiveQuery* CustomFormsSensitiveQ() {
  std::unique_ptr<TfwSensitiveQuery>& Query = NewMemberSharedQuery();
  if (!Query) {
    Query = std::make_unique<TfwSensitiveQuery>(nullptr);
    // Bound to this connection: a later connection makes its own.
    DBHooks().FreeGlobalObjects.push_back(&FreeCustomFormsSensitiveQ);
  }
  return Query.get();
}

// Does nothing when no query was made. The next CustomFormsSensitiveQ call makes and registers a
// new one.
void FreeCustomFormsSensitiveQ() { NewMemberSharedQuery().reset(); }

// The date comes as a day number, and 0 stands for no answer.
double ReadMembershipStartDate() { return ReadDefaultFunction(u"MembershipStartDate"); }
double ReadDefaultShareCapital() { return ReadDefaultFunction(u"DefaultShareCapital"); }
double ReadDefaultEntranceFee() { return ReadDefaultFunction(u"DefaultEntranceFee"); }
double ReadDefaultDues() { return ReadDefaultFunction(u"DefaultDues"); }

// Turns the typed list into numbers: "1.5,2" gives 1.5 and 2, "1.5,,2" gives the same because
// empty items are skipped, and an empty text gives no sizes. An item that is not a number raises,
// so the caller gets either the whole list or none of it.
std::vector<double> ZTSysFieldSizes(std::u16string_view aText) {
  TStringList Items;
  Items.SetCommaText(aText);
  std::vector<double> Sizes;
  // Sizes are always written with '.', whatever the user's number settings say.
  const TFormatSettings Dot;
  for (int32_t I = 0; I < Items.Count(); ++I) {
    const std::u16string& Item = Items.Strings(I);
    if (Item.empty()) continue;
    const double Size = StrToFloat(Item, Dot);
    // Infinity and not-a-number would pass as floating point values but are no field size, so they
    // are refused like unreadable text.
    if (!std::isfinite(Size)) throw EConvertError(u"'" + Item + u"' is not a valid floating point value");
    Sizes.push_back(Size);
  }
  return Sizes;
}

// ---- The form ----

TNewMembershipForm::TNewMembershipForm(TComponent* AOwner) : TfwForm(AOwner, u"NewMembershipForm") {
  SetCaption(u"New Membership Form");
}

TNewMembershipForm::~TNewMembershipForm() = default;

void TNewMembershipForm::CreateGUI() {
  TfwForm::CreateGUI();
  MainToolbar->AddClose([this](TObject*) { tbCancelClick(); }, 0, u"&Cancel");
  if (MainToolbar->tbClose != nullptr) MainToolbar->tbClose->SetCaption(u"&Cancel");
  tbPost = MainToolbar->AddButton(u"&Post", 6, [this](TObject*) { tbPostClick(); }, u"Save Changes to Database");
  tbNew = MainToolbar->AddButton(u"&New", 4, [this](TObject*) { tbNewClick(); }, u"Insert New Record");
  tbShow = MainToolbar->AddButton(u"&Show", 97, [this](TObject*) { tbShowClick(); }, u"Show Farmer Record");
  // Post opens up with a row started by tbNewClick, Show with a save that went through.
  tbPost->SetEnabled(false);
  tbShow->SetEnabled(false);

  SetWidth(450);
  SetHeight(600);
  SummaryPanel = Make<TPanel>(this);
  SummaryPanel->SetName(u"SummaryPanel");
  SummaryPanel->SetParent(this);
  SummaryPanel->SetAlign(alTop);
  SummaryPanel->SetHeight(110);
  SummaryPanel->SetColor(clSilver);
  SummaryPanel->SetCaption(u"");

  lbCoops = NmLabel(SummaryPanel, u"lbCoops", u"Pick 1 Co-op", 10, 8);
  lbZones = NmLabel(SummaryPanel, u"lbZones", u"Pick 1 Zone", 10, 42);
  lbDate = NmLabel(SummaryPanel, u"lbDate", u"Membership Start Date", 10, 76);
  // Empty until SavePerson writes the farmer's issued number here.
  lbZTIDNum = NmLabel(SummaryPanel, u"lbZTIDNum", u"", 350, 12);
  lbZTIDNum->Font().SetStyle(TFontStyles{fsBold});

  const TfwResource* Regions = ResByName(u"RegionsLUDistrictsList");
  // Whatever its name says, this box supplies the co-op: luDistrictsExit reads its ID as CoopID
  // and lists the zones by it.
  luDistricts = NmCombo(SummaryPanel, u"luDistricts", Regions != nullptr ? Regions->SQLStr : std::u16string(),
                        u"Regions", 6);
  luDistricts->OnExit = [this](TObject*) { luDistrictsExit(); };
  // Starts with the full society list, so a zone can be picked without a co-op. Leaving the co-op
  // box narrows it.
  luZones = NmCombo(SummaryPanel, u"luZones", BusObjList().ListScript(u"Societies"), u"Societies", 40);

  DateEdit = Make<TDateTimePicker>(SummaryPanel);
  DateEdit->SetName(u"DateEdit");
  DateEdit->SetParent(SummaryPanel);
  DateEdit->SetBounds(180, 74, 250, 24);
  DateEdit->SetAnchors(TAnchors{akLeft, akTop, akRight});
  // The database's start of the membership year, not today's date.
  const double StartDate = ReadMembershipStartDate();
  // An answer of 0 or less, as when the database gives none, falls back to today.
  DateEdit->SetDate(StartDate > 0 ? StartDate : NmToday());

  // FCDS owns the dataset; CDS is a plain pointer to it for use in the other methods.
  FCDS = std::make_unique<TClientDataSet>(nullptr);
  CDS = FCDS.get();
  CDS->SetName(u"NewMembershipCDS");
  for (const TNmFieldDef& Def : NmRowFields) CDS->FieldDefs().Add(std::u16string(Def.Name), Def.Type, Def.Size);
  CDS->CreateDataSet();
  // Keeps the entry controls from changing the ID. The code itself writes it through SetRowID.
  CDS->FieldByName(u"ID")->SetReadOnly(true);

  DataLayout = Make<TfwDBLayout>(this, CDS, u"MembershipDetails");
  DataLayout->SetParent(this);
  DataLayout->SetAlign(alClient);
}

// The list text is read once a co-op is first picked and then kept. Until then the zone box gets
// an empty text. With co-op 3 and zone 12 chosen, the zones of 3 are listed and 12 is set again.
void TNewMembershipForm::luDistrictsExit() {
  const int32_t CoopID = luDistricts->ID();
  if (SocietiesSQLStr.empty() && CoopID > 0) {
    if (const TfwResource* Zones = ResByName(u"SocietiesByCoopList")) SocietiesSQLStr = Zones->SQLStr;
  }
  // A zone chosen before (or preset by another window) stays chosen when the co-op still holds it.
  const int32_t ZoneID = luZones->ID();
  // Replaces the list, which is why the chosen ID is read before this line and set after it.
  luZones->SetSQLStr(SocietiesSQLStr.empty() ? std::u16string() : FormatValues(SocietiesSQLStr, CoopID));
  if (ZoneID > 0) luZones->SetID(ZoneID);
}

// The row must be in edit or insert state. The read-only mark is lifted for this one assignment.
void TNewMembershipForm::SetRowID(int32_t aID) {
  TField* ID = CDS->FieldByName(u"ID");
  ID->SetReadOnly(false);
  ID->SetAsInteger(aID);
  ID->SetReadOnly(true);
}

void TNewMembershipForm::tbNewClick() {
  if (CDS->Active()) CDS->Close();
  CDS->Open();
  tbShow->SetEnabled(false);
  // The layout and its two type combos are set up at the first New only. The flag is set before
  // the work, so the combos are not substituted a second time.
  if (!LUsLoaded) {
    LUsLoaded = true;
    DataLayout->LoadSettings();
    DataLayout->SubstituteTypeCombo(u"GenderID", u"People", u"");
    DataLayout->SubstituteTypeCombo(u"TitleID", u"People", u"");
  }
  // Checked before Append, so without a society no row is started and New stays available.
  if (luZones->ID() < 1) {
    ShowMessage(u"Please select a Society before adding data");
    return;
  }
  const double Today = NmToday();
  // Append comes first because SetRowID needs a row being edited. An ID of -1 marks a person not
  // saved yet, which tbShowClick refuses.
  CDS->Append();
  SetRowID(-1);
  CDS->FieldByName(u"TitleID")->SetAsInteger(ZTSysDefaultTitleID);
  CDS->FieldByName(u"FirstName")->SetAsString(u"");
  CDS->FieldByName(u"LastName")->SetAsString(u"");
  CDS->FieldByName(u"GenderID")->SetAsInteger(0);
  CDS->FieldByName(u"DateOfBirth")->SetAsDateTime(Today);
  CDS->FieldByName(u"DuesPaid")->SetAsFloat(ReadDefaultDues());
  CDS->FieldByName(u"Volume")->SetAsFloat(0);
  CDS->FieldByName(u"PhoneNum")->SetAsString(u"");
  CDS->FieldByName(u"FieldSizes")->SetAsString(u"");
  CDS->FieldByName(u"EntrDate")->SetAsDateTime(Today);
  CDS->FieldByName(u"EntrFee")->SetAsFloat(ReadDefaultEntranceFee());
  CDS->FieldByName(u"ShareCapital")->SetAsFloat(ReadDefaultShareCapital());
  CDS->FieldByName(u"IDCardNum")->SetAsString(u"");
  lbZTIDNum->SetCaption(u"");
  // New stays off and Post on until Finish turns them back. A failed save does not call Finish, so
  // the user can correct the row and post again.
  tbNew->SetEnabled(false);
  tbPost->SetEnabled(true);
}

void TNewMembershipForm::tbPostClick() {
  if (!CDS->Active()) return;
  // Stores the pending edit in the in-memory row only; nothing reaches the database here. The
  // checks below then read the stored values.
  if (CDS->State() == dsEdit || CDS->State() == dsInsert) CDS->Post();
  DataLayout->FocusFirstControl();
  if (CDS->FieldByName(u"FirstName")->AsString().empty() || CDS->FieldByName(u"LastName")->AsString().empty()) {
    ShowMessage(u"Please complete First Name or Last Name field, they must not be blank");
    return;
  }
  const int32_t ZoneID = luZones->ID();
  if (ZoneID < 1) {
    ShowMessage(u"Please select a Society before adding data");
    return;
  }
  // Clears what an earlier attempt left, so its ID and notes cannot mix with this one.
  NewMemberID = 0;
  FNotes.clear();
  try {
    // Read before anything is written: a size that is no number stops the save with nothing saved.
    const std::vector<double> Sizes = ZTSysFieldSizes(CDS->FieldByName(u"FieldSizes")->AsString());
    SaveNewMember(ZoneID, Sizes);
  } catch (const std::exception& E) {
    // The rollback took back the person, so an ID already written to the row would point at
    // nobody. The row returns to -1 and stays open with the typed values for another try.
    NewMemberID = 0;
    if (CDS->Active()) {
      CDS->Edit();
      SetRowID(-1);
      CDS->Post();
    }
    ShowMessage(fwErrorText(E));
    return;
  }
  for (const std::u16string& Note : FNotes) ShowTimedMessage(Note);
  tbShow->SetEnabled(true);
  Finish(u"Person and Membership data added for this New Member");
}

// Runs the steps in one transaction: either all rows are kept or none. Any exception from a step
// rolls back and goes on to tbPostClick, which shows it.
void TNewMembershipForm::SaveNewMember(int32_t aZoneID, const std::vector<double>& aSizes) {
  TKVRDatabase* DB = DBObject()->DB();
  TfwQuery* Q = ExecQ();
  DB->StartTransaction(TKVRStringsArray{}, -1);
  try {
    SavePerson(aZoneID);
    // Dues of 20 and a volume of 0 add up to 20 and write a membership. With both at 0 the person
    // is saved without one.
    if (CDS->FieldByName(u"DuesPaid")->AsFloat() + CDS->FieldByName(u"Volume")->AsFloat() != 0)
      SaveMembership(aZoneID);
    if (!CDS->FieldByName(u"PhoneNum")->AsString().empty()) SavePhone();
    SaveFarmFields(aZoneID, aSizes);
    // Share capital and entrance fee carry different types, so the search in SavePayment keeps
    // them apart although they share farmer and date.
    SavePayment(aZoneID, CDS->FieldByName(u"ShareCapital")->AsFloat(), ZTSysShareCapitalTypeID);
    SavePayment(aZoneID, CDS->FieldByName(u"EntrFee")->AsFloat(), ZTSysEntranceFeeTypeID);
    // Both shared queries let go of their statements before the transaction ends, here and in the
    // handler below.
    CustomFormsSensitiveQ()->CloseUnprepare();
    Q->CloseUnprepare();
    DB->Commit(true);
  } catch (...) {
    CustomFormsSensitiveQ()->CloseUnprepare();
    Q->CloseUnprepare();
    // Asked first because the transaction may already have ended when the exception arrives, for
    // instance from Commit.
    if (DB->InTransaction()) DB->Rollback();
    throw;
  }
}

// Inserts the person, reuses the ID it got for the farmer, then reads back the number the database
// issued during the farmer insert. Leaves the ID in NewMemberID and in the row.
void TNewMembershipForm::SavePerson(int32_t aZoneID) {
  TfwQuery* Q = ExecQ();
  const std::u16string First = CDS->FieldByName(u"FirstName")->AsString();
  const std::u16string Last = CDS->FieldByName(u"LastName")->AsString();
  NmRun(*Q, NmPersonInsert, [&](TfwQuery& P) {
    NmOutputID(P);
    ZTSysBindKey(P, u"TitleID", CDS->FieldByName(u"TitleID")->AsInteger());
    P.ParamByName(u"FullName")->SetAsString(First + u" " + Last);
    P.ParamByName(u"FirstName")->SetAsString(First);
    P.ParamByName(u"LastName")->SetAsString(Last);
    P.ParamByName(u"SocietiesID")->SetAsInteger(aZoneID);
    // A gender not chosen (0) is stored as none.
    ZTSysBindKey(P, u"GenderID", CDS->FieldByName(u"GenderID")->AsInteger());
    P.ParamByName(u"PersonTypeID")->SetAsInteger(ZTSysFarmerPersonTypeID);
    P.ParamByName(u"DateOfBirth")->SetAsDate(CDS->FieldByName(u"DateOfBirth")->AsDateTime());
    P.ParamByName(u"IDCardNumber")->SetAsString(CDS->FieldByName(u"IDCardNum")->AsString());
  });
  // Must be read before the next NmRun, which unprepares this query and sets another statement.
  NewMemberID = Q->ParamByName(u"ID")->AsInteger();
  DBObject()->LogEditHistory(u"People", u"INSERT", 0, NewMemberID);
  NmRun(*Q, NmFarmerInsert, [&](TfwQuery& P) {
    P.ParamByName(u"ID")->SetAsInteger(NewMemberID);
    P.ParamByName(u"SocietiesID")->SetAsInteger(aZoneID);
  });
  DBObject()->LogEditHistory(u"Farmers", u"INSERT", 0, NewMemberID);
  // Opened by hand because NmRun only executes and returns no rows.
  Q->CloseUnprepare();
  Q->SetSQLText(std::u16string(NmFarmerNumber));
  Q->ParamByName(u"ID")->SetAsInteger(NewMemberID);
  Q->Open();
  const std::u16string Number = Q->IsEmpty() ? std::u16string() : Q->Fields(0)->AsString();
  Q->CloseUnprepare();
  lbZTIDNum->SetCaption(Number);
  // The row stays in edit state with the real ID; SaveFarmFields and SavePayment read it from
  // there.
  CDS->Edit();
  SetRowID(NewMemberID);
}

void TNewMembershipForm::SaveMembership(int32_t aZoneID) {
  // Without a person the membership is left out with a note, and the transaction goes on.
  if (NewMemberID < 1) {
    FNotes.push_back(u"No ID Value to insert new membership details");
    return;
  }
  TfwQuery* Q = ExecQ();
  // Retire first, insert second: the other way round the new membership would lose its current
  // mark as well.
  NmRun(*Q, NmMembershipRetire, [&](TfwQuery& P) { P.ParamByName(u"FarmersID")->SetAsInteger(NewMemberID); });
  NmRun(*Q, NmMembershipInsert, [&](TfwQuery& P) {
    P.ParamByName(u"FarmersID")->SetAsInteger(NewMemberID);
    P.ParamByName(u"SocietiesID")->SetAsInteger(aZoneID);
    P.ParamByName(u"DuesPaid")->SetAsFloat(CDS->FieldByName(u"DuesPaid")->AsFloat());
    P.ParamByName(u"Volume")->SetAsFloat(CDS->FieldByName(u"Volume")->AsFloat());
    // The renewal date is the one picked in the panel at the top, not the row's EntrDate. The time
    // part is dropped.
    P.ParamByName(u"DateRenewed")->SetAsDate(std::floor(DateEdit->Date()));
    P.ParamByName(u"AuthorID")->SetAsInteger(DBObject()->AuthorID());
  });
  Q->CloseUnprepare();
  DBObject()->LogEditHistory(u"MembershipDetails", u"INS", 0, NewMemberID);
}

// Looks for the number among this person's phones and adds it only if it is not there. A number
// already known gives a note, not an error, so the save continues.
void TNewMembershipForm::SavePhone() {
  const std::u16string Phone = CDS->FieldByName(u"PhoneNum")->AsString();
  std::u16string Digits;
  // Drops spaces and nothing else: "024 555 01" is searched as "02455501", and other signs stay.
  for (char16_t C : Phone)
    if (C != u' ') Digits += C;
  TfwQuery* Q = ExecQ();
  Q->CloseUnprepare();
  Q->SetSQLText(std::u16string(NmPhoneFind));
  Q->ParamByName(u"LinkID")->SetAsInteger(NewMemberID);
  Q->ParamByName(u"PhoneNumber")->SetAsString(Digits);
  Q->Open();
  const bool Known = !Q->IsEmpty();
  Q->CloseUnprepare();
  if (Known) {
    FNotes.push_back(u"Phone Number already added for this member");
    return;
  }
  FNotes.push_back(u"Adding Phone Number");
  NmRun(*Q, NmPhoneInsert, [&](TfwQuery& P) {
    P.ParamByName(u"LinkID")->SetAsInteger(NewMemberID);
    // Stored as typed, spaces included; the stripped form serves the search alone.
    P.ParamByName(u"PhoneNumber")->SetAsString(Phone);
    P.ParamByName(u"PhonesTypeID")->SetAsInteger(ZTSysMobilePhonesTypeID);
  });
  Q->CloseUnprepare();
}

// Writes one FarmFields row for each size, so 1.5 and 2 make two rows with the same farmer, zone
// and date. An empty list writes none and leaves a note, without stopping the save.
void TNewMembershipForm::SaveFarmFields(int32_t aZoneID, const std::vector<double>& aSizes) {
  if (aSizes.empty()) {
    FNotes.push_back(u"Number no \"fields/acreage\" data addedPlease correct this");
    return;
  }
  TfwSensitiveQuery* Q = CustomFormsSensitiveQ();
  for (double Size : aSizes) {
    NmRun(*Q, NmFieldInsert, [&](TfwQuery& P) {
      NmOutputID(P);
      P.ParamByName(u"1")->SetAsInteger(CDS->FieldByName(u"ID")->AsInteger());
      P.ParamByName(u"2")->SetAsInteger(aZoneID);
      P.ParamByName(u"3")->SetAsDate(std::floor(DateEdit->DateTime()));
      P.ParamByName(u"4")->SetAsFloat(Size);
    });
    // The new ID has to be taken before the query is released for the next size.
    const int32_t FieldID = Q->ParamByName(u"ID")->AsInteger();
    Q->CloseUnprepare();
    DBObject()->LogEditHistory(u"FarmFields", u"INSERT", -1, FieldID);
  }
}

void TNewMembershipForm::SavePayment(int32_t aZoneID, double aAmount, int32_t aTypeID) {
  // Written as a negated test so that not-a-number is turned away together with zero and negative
  // amounts.
  if (!(aAmount > 0)) return;
  const int32_t FarmerID = CDS->FieldByName(u"ID")->AsInteger();
  // The whole day serves both the search and the insert, so a time part cannot hide a payment of
  // the same day.
  const double EntryDate = std::floor(CDS->FieldByName(u"EntrDate")->AsDateTime());
  TfwQuery* Find = ExecQ();
  Find->CloseUnprepare();
  Find->SetSQLText(std::u16string(NmPaymentFind));
  Find->ParamByName(u"FarmersID")->SetAsInteger(FarmerID);
  Find->ParamByName(u"TypeID")->SetAsInteger(aTypeID);
  Find->ParamByName(u"DateDone")->SetAsDate(EntryDate);
  Find->Open();
  // Exactly one match is taken over for updating. None or several give 0 and lead to a new
  // payment.
  const int32_t Found = Find->RecordCount() == 1 ? Find->Fields(0)->AsInteger() : 0;
  Find->CloseUnprepare();
  TfwSensitiveQuery* Q = CustomFormsSensitiveQ();
  if (Found > 0) {
    // The amount replaces the old one and is not added: 10 on record and 25 entered leave 25.
    NmRun(*Q, NmPaymentUpdate, [&](TfwQuery& P) {
      P.ParamByName(u"1")->SetAsFloat(aAmount);
      P.ParamByName(u"2")->SetAsInteger(Found);
    });
    Q->CloseUnprepare();
    DBObject()->LogEditHistory(u"CoopTransactions", u"EDIT", -1, Found);
    return;
  }
  NmRun(*Q, NmPaymentInsert, [&](TfwQuery& P) {
    NmOutputID(P);
    P.ParamByName(u"FarmersID")->SetAsInteger(FarmerID);
    P.ParamByName(u"SocietiesID")->SetAsInteger(aZoneID);
    P.ParamByName(u"DateDone")->SetAsDate(EntryDate);
    P.ParamByName(u"TypeID")->SetAsInteger(aTypeID);
    P.ParamByName(u"StatusID")->SetAsInteger(ZTSysNewTransactionStatusID);
    P.ParamByName(u"Amount")->SetAsFloat(aAmount);
  });
  const int32_t NewID = Q->ParamByName(u"ID")->AsInteger();
  Q->CloseUnprepare();
  DBObject()->LogEditHistory(u"CoopTransactions", u"INSERT", ZTSysNewTransactionStatusID, NewID);
}

// Brings the toolbar back to waiting for New. Show is left to the callers, and an empty text shows
// no message.
void TNewMembershipForm::Finish(const std::u16string& aText) {
  tbNew->SetEnabled(true);
  tbPost->SetEnabled(false);
  if (!aText.empty()) ShowTimedMessage(aText);
}

// Discards only the in-memory row. A member already committed stays in the database.
void TNewMembershipForm::tbCancelClick() {
  if (CDS->Active()) {
    if (CDS->State() == dsEdit || CDS->State() == dsInsert) CDS->Cancel();
    CDS->Close();
  }
  Finish(u"Cancelled");
}

void TNewMembershipForm::tbShowClick() {
  // The row's ID is a person only once the save went through.
  const int32_t ID = CDS->Active() && !CDS->IsEmpty() ? CDS->FieldByName(u"ID")->AsInteger() : 0;
  // Both tests are needed. After a saved member 41, New sets the row to -1 while NewMemberID still
  // holds 41, and the row's ID refuses; after a failed save NewMemberID is 0.
  if (ID < 1 || NewMemberID < 1) {
    ShowTimedMessage(u"ID is not yet set, cannot retrieve farmer data");
    return;
  }
  if (TfwBusinessObject* People = BusObjByName(u"People")) People->SetID(ID);
}

}  // namespace kvr
