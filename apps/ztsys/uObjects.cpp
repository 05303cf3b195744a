/*
 * Gives ZTSys's tables their record behaviour through live-query classes: fields filled in on
 * insert and before post, edits refused, station marks issued, log-ons prepared for new staff, and
 * commands started from a record. The data set events call the framework's handler and add their
 * own step before or after it, and small reads go through ZTSysObjectsLookUp on the shared query.
 * RegisterZTSysRecordClasses makes the classes known by name and attaches the commands; it has to
 * run before the framework creates data sets by those names. IDs below 2 are treated as "none
 * chosen" in several of the rules.
 */
#include "apps/ztsys/uObjects.h"

#include "engine/components/kvrcompdatabase.h"
#include "framework/data/fwconstraints.h"
#include "framework/data/fwquery.h"
#include "framework/data/fwsystemsettings.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwsecrets.h"
#include "framework/dialogs/fwservices.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/model/fwbocommands.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/views/kvrmapping.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbfields.h"
#include "platform/data/dbparams.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiforms.h"

#include <functional>
#include <memory>

namespace kvr {

namespace {

// Runs aSQL on the shared query and hands it to aRead on its first row when it opened with one; the
// query is closed and unprepared afterwards. Answers whether aRead ran.
bool ZTSysObjectsLookUp(std::u16string_view aSQL, const std::function<void(TfwQuery&)>& aRead) {
  // Because the query is shared, aRead must copy what it needs into its own variables and must not
  // start another look-up, which would replace the row it is reading.
  TfwQuery* Q = ExecQ();
  Q->RefreshData(aSQL);
  const bool Found = Q->Active() && !Q->IsEmpty();
  try {
    if (Found) aRead(*Q);
  } catch (...) {
    // Released on the error path too, so the next user of the shared query does not find it open.
    Q->CloseUnprepare();
    throw;
  }
  Q->CloseUnprepare();
  return Found;
}

// A missing field reads as 0, which the callers treat like an ID that has not been set.
int32_t ZTSysObjectsFieldInt(TDataSet& aDataSet, std::u16string_view aName) {
  TField* Field = aDataSet.FindField(aName);
  return Field != nullptr ? Field->AsInteger() : 0;
}

bool ZTSysObjectsEditing(const TDataSet& aDataSet) {
  return aDataSet.State() == dsEdit || aDataSet.State() == dsInsert;
}

// Accepts plain 0 to 9 alone, with no sign or blank, so the caller can convert by subtracting
// u'0'. Empty text is refused, as it holds no serial.
bool ZTSysObjectsAllDigits(std::u16string_view aText) {
  if (aText.empty()) return false;
  for (char16_t C : aText)
    if (C < u'0' || C > u'9') return false;
  return true;
}

}  // namespace

// The setting is read at each call. Show_Mapping_Form asks for it when it makes its map, so a
// changed key does not reach a map window that already exists.
std::u16string ZTSysMapAPIKey() {
  const std::u16string Key =
      RevealSecret(SystemSettingsObject().Ini().ReadString(fwMapTileSettingsSection, ZTSysMapAPIKeyIdent, u""));
  return Key.empty() ? std::u16string(ZTSysDefaultMapAPIKey) : Key;
}

// ---- Station marks ----

std::u16string ZTSysStationMark(std::u16string_view aDepotMark, int64_t aSerial) {
  // Pads the serial to three digits and never cuts it: for a depot mark "AB", 7 gives "AB007" and
  // 1000 gives "AB1000". Zero and negative serials become 1, "AB001".
  std::u16string Digits = IntToStr(aSerial <= 0 ? 1 : aSerial);
  if (Digits.size() < 3) Digits.insert(0, 3 - Digits.size(), u'0');
  return std::u16string(aDepotMark) + Digits;
}

// Compares the serials as numbers, since as text "AB999" would sort after "AB1000". For "AB", the
// marks "AB007", "ab012" and "ABX01" give 12: case is ignored, and "X01" is no serial. Without a
// fitting mark the answer is 0, so the caller's first serial is 1.
int64_t ZTSysHighestStationSerial(std::u16string_view aDepotMark, const std::vector<std::u16string>& aMarks) {
  // Marks are VARCHAR(20): a serial of 18 digits at most fits.
  constexpr size_t MaxDigits = 18;
  int64_t Highest = 0;
  for (const std::u16string& Mark : aMarks) {
    if (Mark.size() <= aDepotMark.size() || CompareText(Mark.substr(0, aDepotMark.size()), aDepotMark) != 0) continue;
    const std::u16string_view Serial = std::u16string_view(Mark).substr(aDepotMark.size());
    // The length limit also keeps the conversion below within int64_t, which holds any number of
    // 18 digits; a longer one is skipped instead of overflowing.
    if (!ZTSysObjectsAllDigits(Serial) || Serial.size() > MaxDigits) continue;
    int64_t Value = 0;
    for (char16_t C : Serial) Value = Value * 10 + (C - u'0');
    if (Value > Highest) Highest = Value;
  }
  return Highest;
}

// ---- TCoopTransactionsQ ----

TCoopTransactionsQ::TCoopTransactionsQ(TComponent* AOwner) : TfwLiveQuery(AOwner, u"CoopTransactions") {}

// Called after insert and again before post, because the farmer is often chosen between the two. A
// society already entered is kept. The farmer's ID is used directly as the ID in People.
void TCoopTransactionsQ::FillSocietyFromFarmer() {
  const int32_t FarmersID = ZTSysObjectsFieldInt(*this, u"FarmersID");
  TField* Society = FindField(u"SocietiesID");
  if (FarmersID < 2 || Society == nullptr || Society->AsInteger() > 0) return;
  int32_t SocietiesID = 0;
  ZTSysObjectsLookUp(FormatValues(u" SELECT SocietiesID FROM People WHERE ID = %d ", FarmersID),
                     [&](TfwQuery& Q) { SocietiesID = Q.Fields(0)->AsInteger(); });
  if (SocietiesID > 0) Society->SetAsInteger(SocietiesID);
}

void TCoopTransactionsQ::OnAfterInsert(TDataSet& DataSet) {
  TfwLiveQuery::OnAfterInsert(DataSet);
  FillSocietyFromFarmer();
}

void TCoopTransactionsQ::OnBeforePost(TDataSet& DataSet) {
  // A refused post raises from the framework's rules and never reaches the look-up.
  TfwLiveQuery::OnBeforePost(DataSet);
  FillSocietyFromFarmer();
}

// ---- TEventsQ ----

TEventsQ::TEventsQ(TComponent* AOwner) : TBaseEventsQ(AOwner, u"Events") {}

// Gives the command table a member of TEventsQ itself; the address of the inherited method would
// have the type of a TBaseEventsQ member.
void TEventsQ::Add_Repeated_Events() { TBaseEventsQ::Add_Repeated_Events(); }

// ---- TFarmFieldsQ ----

TFarmFieldsQ::TFarmFieldsQ(TComponent* AOwner) : TfwMapQuery(AOwner, u"FarmFields") {}

// A farm field started while an inspection is open takes over its society, farmer and date.
// Without a business object list or an active Inspections object the new row stays as the
// framework left it.
void TFarmFieldsQ::OnAfterInsert(TDataSet& DataSet) {
  TfwMapQuery::OnAfterInsert(DataSet);
  TfwBusinessObject* Inspections = BusObjListExists() ? BusObjByName(u"Inspections") : nullptr;
  if (Inspections == nullptr || !Inspections->Active()) return;
  TField* SocietiesID = Inspections->FindField(u"SocietiesID");
  TField* FarmersID = Inspections->FindField(u"FarmersID");
  TField* DateDone = Inspections->FindField(u"DateDone");
  if (SocietiesID == nullptr || FarmersID == nullptr || DateDone == nullptr) return;
  // The society decides for all three values: below 2 nothing is copied, not even the farmer or
  // the date.
  if (SocietiesID->AsInteger() < 2) return;
  for (auto [Name, From] : {std::pair{u"SocietiesID", SocietiesID}, std::pair{u"FarmersID", FarmersID},
                            std::pair{u"DateDone", DateDone}})
    if (TField* To = FindField(Name)) To->SetValue(From->Value());
}

void TFarmFieldsQ::Show_Mapping_Form() {
  // The window is made at the first call, owned by this data set, and reused; the map inside it
  // stays bound to this query.
  if (MapForm == nullptr) {
    MapForm = Make<TForm>(this);
    MapForm->SetCaption(u"Farm Field Map");
    MapForm->SetHeight(800);
    MapForm->SetWidth(950);
    MapForm->SetPosition(poScreenCenter);
    Map = Make<TfwMap>(MapForm);
    Map->SetAPIKey(ZTSysMapAPIKey());
    Map->SetMapQ(this);
  }
  // Pending changes are saved before the map is updated. If the post is refused, the exception
  // leaves the method and the window is not shown.
  if (ZTSysObjectsEditing(*this)) Post();
  Map->UpdateMap(*this);
  MapForm->Show();
  Map->btnRecenterClick(nullptr);
}

// ---- TFarmersQ ----

TFarmersQ::TFarmersQ(TComponent* AOwner) : TfwLiveQuery(AOwner, u"Farmers") {}

// Starts a transaction row for this farmer and leaves it unposted, for the user to complete.
void TFarmersQ::Add_Coop_Transactions() {
  const int32_t FarmerID = ID();
  TfwBusinessObject* Transactions = BusObjByName(u"CoopTransactions", true);
  Transactions->Insert();
  TfwLiveQuery* Q = Transactions->Dataset();
  // A user whose level does not allow inserting was told so; no row was started.
  if (Q == nullptr || Q->State() != dsInsert) return;
  // Takes the society from the open People record. If there is none, the field is left alone here,
  // and TCoopTransactionsQ looks it up from FarmersID before the post.
  if (TfwBusinessObject* People = BusObjByName(u"People"); People != nullptr && People->Active())
    if (TField* Society = People->FindField(u"SocietiesID"); Society != nullptr && !Society->IsNull())
      Q->FieldByName(u"SocietiesID")->SetAsInteger(Society->AsInteger());
  Q->FieldByName(u"FarmersID")->SetAsInteger(FarmerID);
}

void TFarmersQ::Update_ZTIDNum() {
  if (DBObject()->SecurityLevel() < ZTSysZTIDNumLevel) {
    ShowMessage(SZTSysNoZTIDNumLevel);
    return;
  }
  TField* Number = FieldByName(u"ZTIDNum");
  const std::u16string Current = Number->AsString();
  // A number is issued to a farmer who has none or who carries the ZTSysNoSocietyZTIDNum
  // placeholder; any other number is final for this command.
  if (!Current.empty() && Current != ZTSysNoSocietyZTIDNum) {
    ShowMessage(SZTSysZTIDNumSet);
    return;
  }
  const int32_t FarmerID = ID();
  std::u16string Issued;
  // The outer condition narrows Societies to the farmer's own one, so NewZTIDNum is asked for one
  // number and not for one per society.
  ZTSysObjectsLookUp(FormatValues(u" SELECT    NewZTIDNum(SELECT SocietiesID FROM People WHERE ID = %d)  FROM "
                                  u"Societies  WHERE ID = (SELECT SocietiesID FROM People WHERE ID = %d) ",
                                  FarmerID, FarmerID),
                     [&](TfwQuery& Q) { Issued = Q.Fields(0)->AsString(); });
  // Saved with the record in its window, not here.
  StartEditing();
  Number->SetAsString(Issued);
}

// ---- TQuestionsQ ----

TQuestionsQ::TQuestionsQ(TComponent* AOwner) : TfwLiveQuery(AOwner, u"Questions") {}

// Questions of an active questionnaire cannot be edited. The flag is read from the database at
// each attempt, and the refusal comes before the framework's own handling. A question without a
// questionnaire passes straight on.
void TQuestionsQ::OnBeforeEdit(TDataSet& DataSet) {
  const int32_t QuestionnairesID = ZTSysObjectsFieldInt(DataSet, u"QuestionnairesID");
  if (QuestionnairesID >= 1) {
    bool Active = false;
    ZTSysObjectsLookUp(FormatValues(u"SELECT QuestionnaireActive FROM Questionnaires WHERE ID = %d ", QuestionnairesID),
                       [&](TfwQuery& Q) { Active = Q.Fields(0)->AsBoolean(); });
    if (Active) {
      Cancel();
      throw EfwDBError(SZTSysActiveQuestionnaire);
    }
  }
  TfwLiveQuery::OnBeforeEdit(DataSet);
}

// ---- TSocietiesQ ----

TSocietiesQ::TSocietiesQ(TComponent* AOwner) : TfwLiveQuery(AOwner, u"Societies") {}

void TSocietiesQ::OnAfterOpen(TDataSet& DataSet) {
  // Each hook depends on a field the opened query really contains, so a narrower select opens
  // without it.
  if (TField* Mark = FindField(u"SocietiesStationMark")) Constraints().AddSoftUniqueCheck(*Mark);
  if (FindField(u"DepotsID") != nullptr) AddValidation(u"DepotsID", [this](TField& Sender) { DepotsIDChange(Sender); });
  TfwLiveQuery::OnAfterOpen(DataSet);
}

// Choosing a depot gives a society without a mark its region and the next free serial: with
// "AB007" and "AB012" present it gets "AB013", and the first society of a depot gets "AB001". A
// depot ID of 1 or less, or one not found, changes nothing.
void TSocietiesQ::DepotsIDChange(TField& Sender) {
  const int32_t DepotsID = Sender.AsInteger();
  if (DepotsID <= 1) return;
  std::u16string DepotMark;
  int32_t RegionsID = 0;
  if (!ZTSysObjectsLookUp(FormatValues(u" SELECT ReviVazMark, RegionsID FROM Depots WHERE ID = %d ", DepotsID),
                          [&](TfwQuery& Q) {
                            DepotMark = Q.Fields(0)->AsString();
                            RegionsID = Q.Fields(1)->AsInteger();
                          }))
    return;
  TField* Mark = FieldByName(u"SocietiesStationMark");
  // An existing mark is never changed, nor the region that came with it.
  if (!Mark->AsString().empty()) return;
  FieldByName(u"RegionsID")->SetAsInteger(RegionsID);
  // Every digit after the depot's mark counts: past 999 the serials grow to four digits and more.
  const std::u16string SQL =
      FormatValues(u" SELECT SocietiesStationMark FROM Societies WHERE DepotsID = %d AND SocietiesStationMark <> '' ",
                   DepotsID);
  DebugTrace(u"Station mark of depot %d, SocMark: %s, from:%s", DepotsID, DepotMark, SQL);
  // The marks are copied out and the shared query closed before the field is set, so whatever
  // setting it sets off can use that query.
  std::vector<std::u16string> Marks;
  TfwQuery* Q = ExecQ();
  Q->RefreshData(SQL);
  if (Q->Active())
    for (Q->First(); !Q->Eof(); Q->Next()) Marks.push_back(Q->Fields(0)->AsString());
  Q->CloseUnprepare();
  Mark->SetAsString(ZTSysStationMark(DepotMark, ZTSysHighestStationSerial(DepotMark, Marks) + 1));
}

// ---- TSocietyElectionsQ ----

TSocietyElectionsQ::TSocietyElectionsQ(TComponent* AOwner) : TfwLiveQuery(AOwner, u"SocietyElections") {}

// Moves DateCreated on by 0.0001 of a day, 8.64 seconds, so the record really differs and there is
// a change to post. Each run adds the same again.
void TSocietyElectionsQ::Update_Results() {
  StartEditing();
  TField* Created = FieldByName(u"DateCreated");
  Created->SetAsDateTime(Created->AsDateTime() + 0.0001);
  StopEditing();
}

// ---- TStaffQ ----

TStaffQ::TStaffQ(TComponent* AOwner) : TfwLiveQuery(AOwner, u"Staff") {}

// Gives a person without a password the initial one together with the level for new staff. Someone
// who already has a password keeps both password and level.
void TStaffQ::GiveInitialPassword(int32_t aPersonID) {
  std::u16string Password;
  ZTSysObjectsLookUp(FormatValues(u"SELECT Password FROM People WHERE ID = %d ", aPersonID),
                     [&](TfwQuery& Q) { Password = Q.Fields(0)->AsString(); });
  if (!Password.empty() || !DatabaseConnected) return;
  TParams Params;
  // The password travels as a parameter, so a quote in it cannot break the statement; the two
  // values formatted into the text are integers.
  Params.CreateParam(ftWideString, u"Password", ptInput)->SetAsString(SystemSettings().InitialStaffPassword);
  try {
    DBObject()->DB()->Execute(
        FormatValues(u"UPDATE People SET Password = :Password, SecurityLevelID = %d WHERE ID = %d",
                     ZTSysNewStaffLevel, aPersonID),
        &Params);
  } catch (const std::exception& E) {
    // The staff row stays; the person can be given a password by hand.
    ShowMessage(u"The new staff member's log-on could not be set up: " + fwErrorText(E));
  }
}

// Two cases: with the ID known at insert the log-on is set up at once, otherwise FPasswordPending
// carries the task over to OnAfterPost.
void TStaffQ::OnAfterInsert(TDataSet& DataSet) {
  // An identity the engine generates is known only once the row is posted.
  const int32_t PersonID = ZTSysObjectsFieldInt(DataSet, u"ID");
  FPasswordPending = PersonID <= 0;
  if (PersonID > 0) GiveInitialPassword(PersonID);
  TfwLiveQuery::OnAfterInsert(DataSet);
}

void TStaffQ::OnAfterPost(TDataSet& DataSet) {
  TfwLiveQuery::OnAfterPost(DataSet);
  if (!FPasswordPending) return;
  // Cleared before the work, so a later post of an ordinary edit is not taken for a new staff
  // member.
  FPasswordPending = false;
  // The data set is back on the row it showed before: the new row's identity is the engine's last.
  const int32_t PersonID = LastIdentity(TableName());
  if (PersonID > 0) GiveInitialPassword(PersonID);
}

// Without this reset, the next edit posted after a cancelled insert would look up the last
// identity and set up a log-on for a person who was not just added.
void TStaffQ::OnAfterCancel(TDataSet& DataSet) {
  FPasswordPending = false;
  TfwLiveQuery::OnAfterCancel(DataSet);
}

// ---- Registration ----

namespace {

// The unit the record-command registry knows these classes under.
constexpr std::u16string_view ZTSysRecordUnit = u"uObjects.";

// Name is kept as a plain pointer, so it has to refer to text that lives as long as the program,
// such as a literal.
struct TZTSysRecordClass {
  const char16_t* Name;
  TComponentFactory Factory;
};

template <class Q>
TZTSysRecordClass ZTSysRecordClass(const char16_t* aName) {
  return {aName, [](TComponent* Owner) -> std::unique_ptr<TComponent> { return std::make_unique<Q>(Owner); }};
}

// The one table behind both the registration and ZTSysRecordClassNames; a new record class is
// added here, and commands it offers in RegisterZTSysRecordClasses.
const std::vector<TZTSysRecordClass>& ZTSysRecordClasses() {
  static const std::vector<TZTSysRecordClass> Classes = {
      ZTSysRecordClass<TCoopTransactionsQ>(u"TCoopTransactionsQ"), ZTSysRecordClass<TEventsQ>(u"TEventsQ"),
      ZTSysRecordClass<TFarmFieldsQ>(u"TFarmFieldsQ"),           ZTSysRecordClass<TFarmersQ>(u"TFarmersQ"),
      ZTSysRecordClass<TQuestionsQ>(u"TQuestionsQ"),             ZTSysRecordClass<TSocietiesQ>(u"TSocietiesQ"),
      ZTSysRecordClass<TSocietyElectionsQ>(u"TSocietyElectionsQ"), ZTSysRecordClass<TStaffQ>(u"TStaffQ"),
  };
  return Classes;
}

}  // namespace

const std::vector<std::u16string>& ZTSysRecordClassNames() {
  static const std::vector<std::u16string> Names = [] {
    std::vector<std::u16string> List;
    for (const TZTSysRecordClass& Class : ZTSysRecordClasses()) List.emplace_back(Class.Name);
    return List;
  }();
  return Names;
}

// Each class goes into two registries under different names: the bare name with its factory, and
// the name with the unit prefix for record commands, for example "TStaffQ" and "uObjects.TStaffQ".
// Classes without commands are entered in both as well.
void RegisterZTSysRecordClasses() {
  for (const TZTSysRecordClass& Class : ZTSysRecordClasses()) {
    RegisterClass(Class.Name, Class.Factory);
    RegisterRecordClass(std::u16string(ZTSysRecordUnit) + Class.Name);
  }
  // The prefixed names are written out here and must match ZTSysRecordUnit plus the name in the
  // table.
  RegisterRecordCommands<TEventsQ>(u"uObjects.TEventsQ", {{u"Add_Repeated_Events", &TEventsQ::Add_Repeated_Events}});
  RegisterRecordCommands<TFarmFieldsQ>(u"uObjects.TFarmFieldsQ",
                                       {{u"Show_Mapping_Form", &TFarmFieldsQ::Show_Mapping_Form}});
  // Update_ZTIDNum is offered to every level and refuses below ZTSysZTIDNumLevel itself, with the reason.
  RegisterRecordCommands<TFarmersQ>(u"uObjects.TFarmersQ",
                                    {{u"Add_Coop_Transactions", &TFarmersQ::Add_Coop_Transactions},
                                     {u"Update_ZTIDNum", &TFarmersQ::Update_ZTIDNum}});
  RegisterRecordCommands<TSocietyElectionsQ>(u"uObjects.TSocietyElectionsQ",
                                             {{u"Update_Results", &TSocietyElectionsQ::Update_Results}});
}

}  // namespace kvr
