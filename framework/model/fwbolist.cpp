/*
 * Keeps the process-wide registry that maps table names to business objects, fills it from the
 * BusinessObjects table and takes it down again. CreateBOsFromDB loads the scripts, builds the
 * objects kind by kind through Build, ties extensions to masters and children to parents, and then
 * lets LoadSettings run the loaders. Ownership and lookup are separate: FBuilt owns what Build
 * made, while FByName and FOrder hold bare pointers that Register and Unregister must keep in
 * step. BusObjList makes the list on first use and installs the hooks through which lower layers
 * reach it; FreeBusObjList ends it.
 */
#include "framework/model/fwbolist.h"

#include "framework/data/fwdataservices.h"
#include "framework/data/fwdbhistory.h"
#include "framework/data/fwdbtests.h"
#include "framework/data/fwlivequery.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwstores.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/model/fwboactions.h"
#include "framework/model/fwbokinds.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/model/fwcirecords.h"
#include "framework/model/fwrecentlist.h"
#include "platform/component/cmpclock.h"
#include "platform/data/dbdataset.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"

#include <algorithm>
#include <array>

namespace kvr {

namespace {

// CreateBOsFromDB puts these names into its SQL and IsBaseBusObjName tests against them, so one
// edit changes both. The array size must be changed with the names: too large a size would leave
// an empty name at the end, which InList would quote like the others.
constexpr std::array<std::u16string_view, 4> BaseNames = {u"Comments", u"FileNotes", u"EditHistory", u"Links"};
constexpr std::array<std::u16string_view, 7> SystemNames = {u"Status",         u"Types",     u"Searches", u"Resources",
                                                            u"EmailAddresses", u"Addresses", u"Phones"};

// "'A', 'B', ..." of a name list, for an IN clause of fixed names.
template <size_t N>
std::u16string InList(const std::array<std::u16string_view, N>& aNames) {
  // The separator comes before every name but the first, so A and B give 'A', 'B' with nothing to
  // trim. Quotes inside a name are not doubled, so this suits only fixed names without quotes.
  std::u16string Result;
  for (std::u16string_view Name : aNames) Result += (Result.empty() ? u"'" : u", '") + std::u16string(Name) + u"'";
  return Result;
}

// The static starts out null and is filled by BusObjList only, which lets BusObjListExists look at
// it without making a list.
std::unique_ptr<TfwBusinessObjectList>& ListHolder() {
  static std::unique_ptr<TfwBusinessObjectList> Holder;
  return Holder;
}

std::u16string TimeOfDay() { return TimeToStr(Clock().Now()); }

// The business objects as the lower layers and the action lists reach them; each answers "none" while
// there is no list.
void InstallBusinessObjectHooks() {
  // Each hook asks BusObjListExists before BusObjByName, because BusObjByName goes through
  // BusObjList and would otherwise make a new list, for example while the program is closing down.
  // The lambdas capture nothing and look the object up at each call, so they stay valid when the
  // list is freed and made again.
  TfwBusObjHooks& Hooks = BusObjHooks();
  // aFacts is filled only when the answer is true; on false the caller's values stay as they were.
  Hooks.FindBusObj = [](const std::u16string& aTableName, TfwBusObjFacts& aFacts) {
    TfwBusinessObject* BO = BusObjListExists() ? BusObjByName(aTableName) : nullptr;
    if (BO == nullptr) return false;
    aFacts.ID = BO->ID();
    aFacts.ImageIndex = BO->ImageIndex();
    aFacts.SecurityLevel = BO->SecurityLevel();
    return true;
  };
  Hooks.LoadRecord = [](const std::u16string& aTableName, int32_t aID) {
    if (TfwBusinessObject* BO = BusObjListExists() ? BusObjByName(aTableName) : nullptr) BO->SetID(aID);
  };
  Hooks.ShowBusObj = [](const std::u16string& aTableName) {
    if (TfwBusinessObject* BO = BusObjListExists() ? BusObjByName(aTableName) : nullptr) BO->Show();
  };
  Hooks.UserSecurityLevel = [] { return TfwBusinessObject::UserSecurityLevel(); };

  TfwLiveQueryHooks& Live = LiveQueryHooks();
  Live.BusObjExists = [](const std::u16string& aTableName) {
    return BusObjListExists() && BusObjByName(aTableName) != nullptr;
  };
  // An unknown table answers 0, the same as an object whose ID is 0, so a caller that must tell
  // them apart asks BusObjExists as well.
  Live.BusObjCurrentID = [](const std::u16string& aTableName) {
    TfwBusinessObject* BO = BusObjListExists() ? BusObjByName(aTableName) : nullptr;
    return BO != nullptr ? BO->ID() : 0;
  };
  Live.AddToRecentList = [](const std::u16string& aTableName, const std::u16string& aCaption, int32_t aID) {
    if (TfwBusinessObject* BO = BusObjListExists() ? BusObjByName(aTableName) : nullptr)
      if (BO->RecentList() != nullptr) BO->RecentList()->Add(aCaption, aID);
  };
  Live.FullNameFromID = [](const std::u16string& aTableName, int32_t aID, std::u16string& aFullName) {
    TfwBusinessObject* BO = BusObjListExists() ? BusObjByName(aTableName) : nullptr;
    if (BO == nullptr) return false;
    aFullName = BO->FullNameFromID(aID);
    return true;
  };
  Live.AddCIRecord = &AddCIRecordOfCISObject;

  LogHooks().BusObjImageIndex = [](const std::u16string& aTableName) {
    TfwBusinessObject* BO = BusObjListExists() ? BusObjByName(aTableName) : nullptr;
    return BO != nullptr ? BO->ImageIndex() : -1;
  };
  LogHooks().BusObjIsExtension = [](const std::u16string& aTableName) {
    TfwBusinessObject* BO = BusObjListExists() ? BusObjByName(aTableName) : nullptr;
    return BO != nullptr && BO->BusinessObjectType == botExtension;
  };
  TestRunHooks().BusObjExists = [](const std::u16string& aTableName) {
    return BusObjListExists() && BusObjByName(aTableName) != nullptr;
  };
}

}  // namespace

TfwBOListLoaders& BOListLoaders() {
  // The functions are empty until someone assigns them, and LoadSettings passes over an empty one.
  static TfwBOListLoaders Loaders;
  return Loaders;
}

bool IsBaseBusObjName(std::u16string_view aName) {
  return std::find(BaseNames.begin(), BaseNames.end(), aName) != BaseNames.end();
}

bool IsSystemBusObjName(std::u16string_view aName) {
  return std::find(SystemNames.begin(), SystemNames.end(), aName) != SystemNames.end();
}

TfwBusinessObjectList::TfwBusinessObjectList()
    : FTableNamesList(std::make_unique<TStringList>()),
      FRecentlyOpenedRecordsList(std::make_unique<TfwActionList>(nullptr)) {
  // Case-sensitive matching keeps this list in line with FByName, where "Links" and "links" are
  // two different keys. Register relies on it when it looks for a name before adding it.
  FTableNamesList->SetSorted(true);
  FTableNamesList->SetCaseSensitive(true);
}

TfwBusinessObjectList::~TfwBusinessObjectList() {
  // Last built first: children and extensions go before the objects they point at.
  while (!FBuilt.empty()) {
    // The object leaves FBuilt before its destructor runs, so whatever that destructor calls back
    // into finds FBuilt in a consistent state.
    std::unique_ptr<TfwBusinessObject> BO = std::move(FBuilt.back());
    FBuilt.pop_back();
    BO.reset();
  }
  // What is still in the walk order was made elsewhere and is not freed here; it is only detached,
  // as the list it registered with is about to be gone.
  for (TfwBusinessObject* BO : FOrder) BO->FRegistration.Detach();
}

TfwBusinessObject* TfwBusinessObjectList::Items(int32_t Index) const {
  // The range is tested before the cast, because -1 would turn into a huge unsigned index. On an
  // empty list each index raises the error.
  if (Index < 0 || Index >= Count()) throw ERangeError();
  return FOrder[static_cast<size_t>(Index)];
}

TfwBusinessObject* TfwBusinessObjectList::Find(std::u16string_view aTableName) const {
  // The map is keyed by string, so the view is copied for the lookup; the match is exact, with no
  // trimming and no folding of case.
  auto Found = FByName.find(std::u16string(aTableName));
  return Found == FByName.end() ? nullptr : Found->second;
}

void TfwBusinessObjectList::Register(TfwBusinessObject* aBO) {
  const std::u16string& Name = aBO->GetTableName();
  // On a name clash the new object takes over the map entry and goes to the end of the walk: with
  // A, B registered, a new A leaves B, A. The replaced object stays in FBuilt if the list built
  // it, so it lives on until the list frees it. Registering the same object twice only moves it to
  // the end.
  auto Found = FByName.find(Name);
  if (Found != FByName.end()) {
    std::erase(FOrder, Found->second);
    Found->second = aBO;
  } else {
    FByName.emplace(Name, aBO);
  }
  FOrder.push_back(aBO);
  if (FTableNamesList->IndexOf(Name) < 0) FTableNamesList->Add(Name);
}

void TfwBusinessObjectList::Unregister(TfwBusinessObject* aBO) {
  // The entry is searched for by object and not by name. After a replacement the name belongs to
  // the newer object, whose entry must survive when the older one dies.
  for (auto It = FByName.begin(); It != FByName.end(); ++It)
    if (It->second == aBO) {
      FByName.erase(It);
      break;
    }
  std::erase(FOrder, aBO);
  // By now aBO is out of FOrder, so the dying object is not asked to forget itself; the others
  // drop their pointers to it.
  for (TfwBusinessObject* Other : FOrder) Other->ForgetBO(aBO);
}

TfwBusinessObject* TfwBusinessObjectList::Build(std::u16string_view aLetter, const std::u16string& aName,
                                                TDataSet* aRow) {
  // aRow must stand on the object's BusinessObjects row, since the constructor is given it.
  // Letters are compared exactly, so an empty or lower-case letter ends in nullptr with nothing
  // added to FBuilt. The returned pointer is borrowed from FBuilt.
  std::unique_ptr<TfwBusinessObject> BO;
  if (aLetter == u"M")
    BO = std::make_unique<TfwMasterBO>(aName, aRow);
  else if (aLetter == u"E")
    BO = std::make_unique<TfwExtensionBO>(aName, aRow);
  else if (aLetter == u"N")
    BO = std::make_unique<TfwBusinessObject>(aName, aRow);
  else if (aLetter == u"C")
    BO = std::make_unique<TfwChildBO>(aName, aRow);
  else if (aLetter == u"H" || aLetter == u"U")
    BO = std::make_unique<TfwHiddenBO>(aName, aRow);
  else
    return nullptr;
  FBuilt.push_back(std::move(BO));
  return FBuilt.back().get();
}

void TfwBusinessObjectList::CreateBOsFromDB() {
  PopulateScripts();
  const std::u16string Base = InList(BaseNames);
  const std::u16string System = InList(SystemNames);
  struct TStep {
    std::u16string Where;
    const char16_t* Letter;  // the class built; nullptr: by the step's own letter
    const char16_t* Trace;
    bool Levelled;
  };
  // The system tables are built once, by the hidden step, whatever their letter: a second object on the
  // same table would take over its registry entry.
  const std::u16string NotFixed = u" AND Name NOT IN (" + Base + u", " + System + u")";
  // The order matters: masters are built before the extensions that look for them, and children
  // come after the other kinds. The conditions keep a row from being built by two steps. A row
  // named Status with BusObjType 'M', for instance, is taken by the second step as hidden, and
  // NotFixed keeps it out of the master step.
  const TStep Steps[] = {
      {u"Name IN (" + Base + u")", u"H", u"Add Base BusinessObject From BO: %s, %s", false},
      {u"(BusObjType = 'H' OR Name IN (" + System + u")) AND Name NOT IN (" + Base + u")", u"H",
       u"Add Hidden BusinessObject From BO: %s, %s", true},
      {u"BusObjType = 'M'" + NotFixed, u"M", u"Add Master BusinessObject From BO: %s, %s", true},
      {u"BusObjType = 'E'" + NotFixed, u"E", u"Add Extension BusinessObject From BO: %s, %s", true},
      {u"BusObjType = 'N'" + NotFixed, u"N", u"Add BusinessObject From BO: %s, %s", true},
      {u"BusObjType = 'C'" + NotFixed, u"C", u"Add Child BusinessObject From BO: %s, %s", true},
  };
  // This query stays open while Build runs for each row. It is therefore one of its own and not
  // the shared ExecQ, whose rows would be lost as soon as another statement ran on it.
  auto Query = std::make_unique<TfwQuery>(nullptr);
  TfwQueryRunnerOver Runner(Query.get(), false);
  for (const TStep& Step : Steps) {
    std::u16string SQL = u"SELECT * FROM BusinessObjects WHERE " + Step.Where;
    std::vector<TfwQueryParam> Params;
    // At level 3 the rows with SecurityLevel up to and including 3 are built. A row whose
    // SecurityLevel is NULL fails the comparison and is left out. The base step has no such
    // condition, so its tables are built at any level.
    if (Step.Levelled) {
      SQL += u" AND SecurityLevel <= :L";
      // Read afresh for each step, as a log-on in between would change it.
      Params.push_back({u"L", DBObject()->SecurityLevel()});
    }
    SQL += u" ORDER BY ID";
    // A step whose statement fails is skipped and the later steps still run, so the list can end
    // up without one kind of object.
    if (!Runner.Execute(SQL, Params)) continue;
    for (; !Query->Eof(); Query->Next()) {
      const std::u16string Name = Query->FieldByName(u"Name")->AsString();
      DebugTrace(Step.Trace, Name, TimeOfDay());
      Build(Step.Letter, Name, Query.get());
    }
    Query->CloseUnprepare();
  }
  Query.reset();
  // Linking waits until every step is done, so that the target of a key is already registered if
  // the user may have it at all. The loaders then work on linked objects. BOsAdded comes last: if
  // anything above raises, it is not set here, and the objects built so far are left to the
  // destructor.
  ApplyMasterTableNames();
  ApplyParentTableNames();
  LoadSettings();
  BOsAdded = true;
}

void TfwBusinessObjectList::ApplyMasterTableNames() {
  // The walk is over a copy, so a change to FOrder during the call to the setter cannot invalidate
  // the loop.
  for (TfwBusinessObject* BO : std::vector<TfwBusinessObject*>(FOrder)) {
    auto* Extension = dynamic_cast<TfwExtensionBO*>(BO);
    if (Extension == nullptr) continue;
    TfwQuery* Q = ExecQWithTableName(
        u"SELECT TargetTable FROM Information.Constraints WHERE Name = 'ID' AND TableName = :T", BO->GetTableName());
    // The name is copied out and the shared query released before SetMasterTableName is called,
    // which leaves that query free for the setter. If the statement fails or finds no "ID" key,
    // the name stays empty and the extension keeps what its constructor found.
    const std::u16string Master = Q->Active() && !Q->IsEmpty() ? Q->Fields(0)->AsString() : std::u16string();
    Q->CloseUnprepare();
    if (!Master.empty()) Extension->SetMasterTableName(Master);
  }
}

void TfwBusinessObjectList::ApplyParentTableNames() {
  for (TfwBusinessObject* BO : std::vector<TfwBusinessObject*>(FOrder)) {
    auto* Child = dynamic_cast<TfwChildBO*>(BO);
    if (Child == nullptr) continue;
    TfwQuery* Q = ExecQWithTableName(
        u"SELECT TargetTable, Name FROM Information.Constraints WHERE Description = 'Parent' AND TableName = :T",
        BO->GetTableName());
    std::u16string Parent, Field;
    if (Q->Active() && !Q->IsEmpty()) {
      Parent = Q->Fields(0)->AsString();
      Field = Q->Fields(1)->AsString();
    }
    Q->CloseUnprepare();
    // Unlike the master names above, an empty parent name is passed on too, and the setter decides
    // what to do with it. ConstraintFieldName is overwritten in either case and becomes empty when
    // the table has no "Parent" key.
    Child->SetParentTableName(Parent);
    Child->ConstraintFieldName = Field;
  }
}

TfwBusinessObject* TfwBusinessObjectList::CreateBO(std::u16string_view aTableName) {
  const std::u16string Name(aTableName);
  TfwQuery* Q = ExecQWithTableName(u"SELECT * FROM BusinessObjects WHERE Name = :T", Name);
  TfwBusinessObject* Result = nullptr;
  // Closes the shared query on each way out, be it the early return or an exception from a
  // constructor. It must not happen sooner, because Build hands the open row to the new object.
  struct TClose {
    TfwQuery* Q;
    ~TClose() { Q->CloseUnprepare(); }
  } Close{Q};
  if (!Q->Active() || Q->IsEmpty()) return nullptr;
  DebugTrace(u"Add BusinessObject From BO: %s, %s", Name, TimeOfDay());
  Result = Build(Q->FieldByName(u"BusObjType")->AsString(), Name, Q);
  return Result;
}

void TfwBusinessObjectList::LoadSettings() {
  // The objects load their own settings before any loader runs, so the loaders add to objects that
  // are already set up. The copy protects the loop from changes to FOrder.
  for (TfwBusinessObject* BO : std::vector<TfwBusinessObject*>(FOrder)) BO->LoadSettings();
  TfwBOListLoaders& L = BOListLoaders();
  // The table holds pointers to the registered functions, so nothing is copied and an empty one
  // can be tested before the call. The trace line is written for an empty loader too.
  const std::pair<const char16_t*, std::function<void(TfwBusinessObjectList&)>*> Steps[] = {
      {u"BusObj-List Load Resources: %s", &L.PopulateResources},
      {u"BusObj-List Load Searches: %s", &L.PopulateSearches},
      {u"BusObj-List Load ChildGrids: %s", &L.PopulateChildGrids},
      {u"BusObj-List Load Procedure Actions: %s", &L.PopulateProcedureActions},
      {u"BusObj-List Load Recent Lists: %s", &L.PopulateRecentLists},
      {u"BusObj-List Table Descriptions: %s", &L.PopulateTableDescriptions}};
  for (const auto& [Trace, Loader] : Steps) {
    DebugTrace(Trace, TimeOfDay());
    if (*Loader) (*Loader)(*this);
  }
  DebugTrace(u"Out of BusObj-List LoadSettings: %s", TimeOfDay());
}

void TfwBusinessObjectList::PopulateScripts() {
  if (FDisplayScripts == nullptr) {
    FDisplayScripts = std::make_unique<TStringList>(true);
    FListScripts = std::make_unique<TStringList>(true);
  }
  // Both lists are emptied before the query runs, so scripts of an earlier load cannot remain
  // beside new ones. If the query then fails, both stay empty and each later lookup reports a
  // missing script.
  FDisplayScripts->Clear();
  FListScripts->Clear();
  TfwQuery* Q = ExecQ();
  // A row needs both columns to be non-NULL to be read at all. An empty text is then sorted out
  // per list: with an empty DisplayScript and a filled ListScript, the table enters FListScripts
  // only.
  Q->RefreshData(u"SELECT Name, DisplayScript, ListScript FROM BusinessObjects WHERE DisplayScript IS NOT NULL "
                 u"AND ListScript IS NOT NULL ORDER BY ID");
  if (!Q->Active()) {
    ShowMessage(u"Unable to Populate Display and List Scripts");
    return;
  }
  for (Q->First(); !Q->Eof(); Q->Next()) {
    const std::u16string Name = Q->Fields(0)->AsString();
    const std::u16string Display = Q->Fields(1)->AsString();
    const std::u16string List = Q->Fields(2)->AsString();
    if (!Display.empty()) {
      auto* Script = new TfwStringObject();
      Script->Content = Display;
      FDisplayScripts->Add(Name, Script);
    }
    if (!List.empty()) {
      auto* Script = new TfwStringObject();
      Script->Content = List;
      FListScripts->Add(Name, Script);
    }
  }
  Q->CloseUnprepare();
}

std::u16string TfwBusinessObjectList::DisplayScript(std::u16string_view aTableName) {
  // Before PopulateScripts has run there is no list, which counts as not found and gives the same
  // message. The cast below holds because PopulateScripts adds nothing but TfwStringObject.
  const int32_t Index = FDisplayScripts != nullptr ? FDisplayScripts->IndexOf(std::u16string(aTableName)) : -1;
  if (Index >= 0) return static_cast<TfwStringObject*>(FDisplayScripts->Objects(Index))->Content;
  ShowMessage(FormatValues(u"No DisplayScript supplied for BusinessObject \"%s\"", std::u16string(aTableName)));
  return {};
}

std::u16string TfwBusinessObjectList::ListScript(std::u16string_view aTableName) {
  if (Trim(std::u16string(aTableName)).empty()) return {};
  const int32_t Index = FListScripts != nullptr ? FListScripts->IndexOf(std::u16string(aTableName)) : -1;
  if (Index >= 0) return static_cast<TfwStringObject*>(FListScripts->Objects(Index))->Content;
  ShowMessage(FormatValues(u"No ListScript supplied for BusinessObject \"%s\"", std::u16string(aTableName)));
  return {};
}

std::u16string TfwBusinessObjectList::BONameList() {
  // The text is kept once it is not blank, so objects registered after that do not appear in it.
  // While no object is registered the result is empty and is worked out again at the next call.
  // Each name adds ", " behind it, hence the two characters cut off at the end.
  if (Trim(FBONameList).empty()) {
    std::u16string Text;
    for (TfwBusinessObject* BO : FOrder) Text += BO->GetTableName() + u", ";
    if (Text.size() >= 2) Text.resize(Text.size() - 2);
    FBONameList = Text;
  }
  return FBONameList;
}

void TfwBusinessObjectList::AddToRecentList(int32_t aID, const std::u16string& aCaption,
                                            const std::u16string& aLinkTable, int32_t aImageIndex) {
  AddToRecentlyOpened(*FRecentlyOpenedRecordsList, aID, aCaption, aLinkTable, aImageIndex);
}

void TfwBusinessObjectList::CheckPostEverything() {
  // Waiting messages are handled first, connected or not. Without a connection there is nothing to
  // close, and neither timed message appears.
  Application().ProcessMessages();
  if (!DatabaseConnected) return;
  ShowTimedMessage(u"Logging off and saving all data ... please do not switch off computer!!");
  // This loop walks FOrder itself, so closing a data set must not register or unregister an
  // object. Objects that are not active, or have no data set, are passed over.
  for (TfwBusinessObject* BO : FOrder)
    if (TfwLiveQuery* Q = BO->Active() ? BO->Dataset() : nullptr) Q->CloseUnprepare();
  ShowTimedMessage(u"Full log-off Complete");
}

void TfwBusinessObjectList::CloseBusObjs() {
  // Closing leaves the objects registered and owned as before; freeing them is left to FreeBOs.
  // The copy guards the loop against changes to FOrder.
  for (TfwBusinessObject* BO : std::vector<TfwBusinessObject*>(FOrder)) {
    if (BO->BusinessObjectType == botExtension) continue;
    DebugTrace(u"TfwBusinessObjectList CloseAll " + BO->GetTableName());
    BO->Close();
  }
}

void TfwBusinessObjectList::FreeBOs() {
  DebugTrace(u"%d BOs to free ", static_cast<int32_t>(FBuilt.size()));
  int32_t Freed = 0;
  // Objects go in reverse build order, so children and extensions die before the parents and
  // masters they refer to. Each is taken out of FBuilt first, as in the destructor. When the build
  // did not complete, the trace reports 0 freed.
  if (BOsAdded) {
    while (!FBuilt.empty()) {
      std::unique_ptr<TfwBusinessObject> BO = std::move(FBuilt.back());
      FBuilt.pop_back();
      DebugTrace(u"TfwBusinessObjectList Free " + BO->GetTableName());
      BO.reset();
      ++Freed;
    }
  }
  DebugTrace(u"%d BOs have been freed ", Freed);
}

void TfwBusinessObjectList::SaveSettings() {
  if (!DatabaseConnected) return;
  for (TfwBusinessObject* BO : std::vector<TfwBusinessObject*>(FOrder))
    if (BO->ID() > 1) BO->SaveSettings();
}

bool TfwBusinessObjectList::UserSecurityLevelOK(std::u16string_view aTableName) {
  TfwBusinessObject* BO = Find(aTableName);
  // A table without an object counts as not allowed, so a misspelt name answers false just as a
  // level that is too low does. A user at level 2 fails for an object at level 3 and passes at
  // level 2.
  return BO != nullptr && TfwBusinessObject::UserSecurityLevel() >= BO->SecurityLevel();
}

int32_t TfwBusinessObjectList::MasterLargerBOCount() const {
  return static_cast<int32_t>(
      std::count_if(FOrder.begin(), FOrder.end(), [](TfwBusinessObject* BO) { return BO->BusinessObjectType == botMaster; }));
}

int32_t TfwBusinessObjectList::NormalSmallerBOCount() const {
  return static_cast<int32_t>(std::count_if(FOrder.begin(), FOrder.end(), [](TfwBusinessObject* BO) {
    return BO->BusinessObjectType == botNormal && BO->ChildBOList().Count() <= 1;
  }));
}

TfwBusinessObjectList& BusObjList() {
  std::unique_ptr<TfwBusinessObjectList>& Holder = ListHolder();
  // Holder is still null while the list's constructor runs, so that constructor must not call
  // BusObjList. The hooks are assigned again for each new list, which simply overwrites the same
  // functions.
  if (Holder == nullptr) {
    Holder = std::make_unique<TfwBusinessObjectList>();
    InstallBusinessObjectHooks();
  }
  return *Holder;
}

void FreeBusObjList() {
  std::unique_ptr<TfwBusinessObjectList>& Holder = ListHolder();
  if (Holder == nullptr) return;
  // The objects are freed while the holder still points at the list, so they can unregister in the
  // normal way. reset empties the holder before it runs the destructor, and from then on
  // BusObjListExists answers false.
  Holder->FreeBOs();
  Holder.reset();
}

bool BusObjListExists() { return ListHolder() != nullptr; }

TfwBusinessObject* BusObjByName(std::u16string_view aTableName, bool aRaiseException) {
  // Without a list this call makes an empty one and finds nothing in it; callers that must not
  // create one ask BusObjListExists first.
  TfwBusinessObject* BO = BusObjList().Find(aTableName);
  if (BO == nullptr && aRaiseException)
    throw Exception(FormatValues(SfwBusObjNotDefined, std::u16string(aTableName)));
  return BO;
}

}  // namespace kvr
