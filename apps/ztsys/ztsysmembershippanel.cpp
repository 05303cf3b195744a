/*
 * Builds the membership page and keeps its grids in step. Activate loads one society's people into
 * the upper grid; from then on each scroll of that grid's query calls PersonChanged, which reruns
 * the three lower grids for the current person. FollowPeople switches that link on and off, and
 * whatever moves the people query in bulk has to switch it off first, or every row passed would
 * run three queries. The New buttons of the lower grids all end in NewLinkedRecord, which fills
 * the link fields from the current person and the heading's pickers.
 */
#include "apps/ztsys/ztsysmembershippanel.h"

#include "apps/ztsys/ztsysrapidentry.h"
#include "framework/controls/fwcombobox.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/fwlivequery.h"
#include "framework/data/fwquery.h"
#include "framework/dialogs/fwguiblocks.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/documents/kvrreport.h"
#include "framework/documents/kvrreportslist.h"
#include "framework/forms/fwlayouts.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/shell/fwresources.h"
#include "platform/component/cmpclock.h"
#include "platform/data/dbdataset.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlformat.h"
#include "platform/ui/grid/uigrid.h"
#include "platform/ui/uidatectrls.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uitoolbar.h"

#include <cmath>
#include <vector>

namespace kvr {

namespace {

// Makes a control that is both owned by and shown in aParent. A width of 0 leaves the control at
// its own default width, as the labels and the Activate button do.
template <class T>
T* PanelMakeAt(TWinControl* aParent, const std::u16string& aName, int32_t aLeft, int32_t aTop, int32_t aWidth = 0) {
  auto* Control = Make<T>(aParent);
  Control->SetName(aName);
  Control->SetParent(aParent);
  Control->SetLeft(aLeft);
  Control->SetTop(aTop);
  if (aWidth > 0) Control->SetWidth(aWidth);
  return Control;
}

TLabel* PanelLabel(TWinControl* aParent, const std::u16string& aName, const std::u16string& aCaption, int32_t aLeft,
                   int32_t aTop) {
  auto* Label = PanelMakeAt<TLabel>(aParent, aName, aLeft, aTop);
  Label->SetCaption(aCaption);
  return Label;
}

TButton* PanelButton(TWinControl* aParent, const std::u16string& aName, const std::u16string& aCaption, int32_t aLeft,
                     int32_t aWidth, TNotifyEvent aClick) {
  auto* Button = PanelMakeAt<TButton>(aParent, aName, aLeft, 6, aWidth);
  Button->SetCaption(aCaption);
  Button->OnClick = std::move(aClick);
  return Button;
}

}  // namespace

// The CASE takes the first match, so a farmer who is both a co-operative member and current shows
// as "CoopMem", and a person without a Farmers row falls through to "Inactive". Either filter
// tests a column of F, which is NULL for such a person, so people without a Farmers row are listed
// only when both filters are off.
std::u16string ZTSysMembershipPeopleSQL(int32_t aSocietyID, bool aCoopMembersOnly, bool aCurrentOnly) {
  std::u16string SQL = FormatValues(
      u" SELECT P.ID, P.FullName, F.ZTIDNum, CASE WHEN F.CoopMember = TRUE THEN 'CoopMem' "
      u"WHEN F.\"Current\" = TRUE THEN 'Active' ELSE 'Inactive' END AS Status, P.DateOfBirth, G.Name AS Gender, "
      u"(SELECT LIST(H.PhoneNumber) FROM Phones H WHERE H.LinkTable = 'People' AND H.LinkID = P.ID) AS PhoneNumbers, "
      u"F.UTZCertComplying AS UTZCert FROM People P LEFT OUTER JOIN Farmers F ON F.ID = P.ID "
      u"LEFT OUTER JOIN Types G ON G.ID = P.GenderID WHERE P.SocietiesID = %d ",
      aSocietyID);
  if (aCoopMembersOnly) SQL += u" AND F.CoopMember = true ";
  if (aCurrentOnly) SQL += u" AND F.\"Current\" = true ";
  return SQL + u" ORDER BY P.FullName ";
}

// ---- TfwMembershipFormGrid ----

TfwMembershipFormGrid::TfwMembershipFormGrid(TComponent* aOwner) : TfwDataGrid(aOwner) {
  for (std::u16string_view Caption : {u"View", u"Options", u"Print/Export"})
    if (TControl* Control = Toolbar().ControlByCaption(Caption)) Control->SetVisible(false);
  // OnInsert is looked at when the button is clicked, so it may be assigned after construction. It
  // gets the grid as sender, not the button; NewLinkedRecord relies on that to know the table.
  tbNew = Toolbar().AddButton(u"New", 105, [this](TObject*) {
    if (OnInsert) OnInsert(this);
  }, u"");
}

void TfwMembershipFormGrid::ShowFor(int32_t aID) {
  Execute(aID > 0 ? aID : -1);
}

// ---- TMembershipUpdatePanel ----

TMembershipUpdatePanel::TMembershipUpdatePanel(TComponent* AOwner) : TPanel(AOwner) {
  if (auto* Parent = dynamic_cast<TWinControl*>(AOwner)) SetParent(Parent);
  SetName(u"MembershipUpdatePanel");
  SetCaption(u"");
  SetBevelOuter(bvNone);

  HeadingPanel = Make<TPanel>(this);
  HeadingPanel->SetName(u"HeadingPanel");
  HeadingPanel->SetParent(this);
  HeadingPanel->SetCaption(u"");
  HeadingPanel->SetHeight(38);
  HeadingPanel->SetAlign(alTop);
  lbSociety = PanelLabel(HeadingPanel, u"lbSociety", u"Pick Society", 10, 10);
  SocietiesLookup = Make<TfwComboBox>(HeadingPanel);
  SocietiesLookup->SetName(u"SocietiesLookup");
  // The box sits in its holder panel beside its View button; the panel is what is placed.
  SocietiesLookup->SetTableName(u"Societies");
  SocietiesLookup->HolderPanel()->SetParent(HeadingPanel);
  SocietiesLookup->HolderPanel()->SetBounds(90, 8, 250, SocietiesLookup->HolderPanel()->Height());
  if (TfwBusinessObject* Societies = BusObjByName(u"Societies")) SocietiesLookup->SetSQLStr(Societies->GetListScript());
  DateEdit = PanelMakeAt<TDateTimePicker>(HeadingPanel, u"DateEdit", 360, 8, 160);
  // The whole part of a date-time value is the day and the fraction the time, so 45000.75 becomes
  // 45000 and the picker starts at today without a time.
  DateEdit->SetDate(std::floor(Clock().Now()));
  lbCurrent = PanelLabel(HeadingPanel, u"lbCurrent", u"Show \"Current\" only", 530, 10);
  cbCurrent = PanelMakeAt<TCheckBox>(HeadingPanel, u"cbCurrent", 655, 10);
  cbCurrent->SetCaption(u"");
  cbCurrent->SetChecked(true);
  lbCoopMembers = PanelLabel(HeadingPanel, u"lbCoopMembers", u"Show \"Co-op Members\" only", 700, 10);
  cbCoopMembers = PanelMakeAt<TCheckBox>(HeadingPanel, u"cbCoopMembers", 870, 10);
  cbCoopMembers->SetCaption(u"");
  cbCoopMembers->SetChecked(false);
  btnActivate = PanelButton(HeadingPanel, u"btnActivate", u"Activate", 950, 0, [this](TObject* S) { ActivateClick(S); });
  btnPrintSingle = PanelButton(HeadingPanel, u"btnPrintSingle", u"Print Memb Report", 1050, 150,
                               [this](TObject* S) { PrintSingleClick(S); });
  btnPrint = PanelButton(HeadingPanel, u"btnPrint", u"Print Current Data", 1250, 150, [this](TObject* S) { PrintClick(S); });
  // Stays off until the first Activate, because the report is made from the rows of the people
  // grid.
  btnPrint->SetEnabled(false);

  DataLayout = Make<TfwBaseLayout>(this, std::u16string(ZTSysMembershipLayoutSettings));
  DataLayout->SetName(u"MembershipUpdateFormLayout");
  DataLayout->SetParent(this);
  DataLayout->SetAlign(alClient);

  PeopleGrid = Make<TfwMembershipFormGrid>(DataLayout);
  PeopleGrid->SetName(u"PeopleGrid");
  PeopleGrid->SetTableName(u"People");
  // With its toolbar hidden the people grid offers no New button, so its OnInsert is left unset.
  PeopleGrid->Toolbar().SetVisible(false);
  PeopleGrid->Grid().SetShowGroupBox(false);
  PeopleGrid->View().SetColumnAutoWidth(true);
  PeopleGrid->SetHeight(320);
  DataLayout->AddControl(PeopleGrid, false, false);

  // One row per lower grid. Grid points at the panel's own member, so the loop below can both
  // build the grid and store it where PersonChanged finds it.
  struct TChild {
    TfwMembershipFormGrid** Grid;
    const char16_t* Name;
    const char16_t* Table;
    const char16_t* Title;
    const char16_t* Resource;
  };
  const TChild Children[] = {
      {&CoopTransactionsGrid, u"CoopTransactionsGrid", u"CoopTransactions", u"Coop Transactions Data",
       u"CoopTransactionsActionGrid"},
      {&MembershipDetailsGrid, u"MembershipDetailsGrid", u"MembershipDetails", u"Membership Details Data",
       u"MembershipDetailsActionGrid"},
      {&FarmFieldsGrid, u"FarmFieldsGrid", u"FarmFields", u"Farm Fields Data", u"FarmFieldsActionGrid"},
  };
  for (const TChild& C : Children) {
    auto* Grid = Make<TfwMembershipFormGrid>(DataLayout);
    Grid->SetName(C.Name);
    Grid->SetTableName(C.Table);
    Grid->Toolbar().SetTitle(C.Title);
    Grid->Grid().SetShowGroupBox(false);
    // The statement is only kept here; it first runs when PersonChanged calls ShowFor after an
    // Activate.
    Grid->SetStoredSQLStr(ResByName(C.Resource)->SQLStr);
    Grid->OnInsert = [this](TObject* Sender) { NewLinkedRecord(Sender); };
    Grid->SetHeight(200);
    DataLayout->AddControl(Grid, false, false);
    *C.Grid = Grid;
  }
  // Comes last, when all four grids have their names and are in the layout.
  DataLayout->LoadSettings();
}

TMembershipUpdatePanel::~TMembershipUpdatePanel() {
  // The handler captures this panel, while the grid and its query are owned further down and
  // outlast this body. Without the reset, a scroll during teardown would call into a panel already
  // being destroyed.
  if (PeopleGrid != nullptr && PeopleGrid->Q() != nullptr) PeopleGrid->Q()->AfterScroll = nullptr;
}

// Setting the handler does not call it: after switching it on, a caller whose current row has
// changed must call PersonChanged itself.
void TMembershipUpdatePanel::FollowPeople(bool aFollow) {
  TfwQuery* Q = PeopleGrid->Q();
  if (Q == nullptr) return;
  if (aFollow)
    Q->AfterScroll = [this](TDataSet&) { PersonChanged(); };
  else
    Q->AfterScroll = nullptr;
}

// Gives -1 for a closed or empty list and for a NULL ID, the same value ShowFor uses for no
// person, so the lower grids then come up empty.
int32_t TMembershipUpdatePanel::CurrentPersonID() const {
  TfwQuery* Q = PeopleGrid->Q();
  if (Q == nullptr || !Q->Active() || Q->IsEmpty()) return -1;
  TField* ID = Q->FindField(u"ID");
  return ID != nullptr && !ID->IsNull() ? ID->AsInteger() : -1;
}

void TMembershipUpdatePanel::ActivateClick(TObject*) {
  const int32_t Society = SocietiesLookup->ID();
  if (Society <= 0) {
    ShowMessage(std::u16string(ZTSysPickSocietyToActivate));
    return;
  }
  // Off during the refresh, so that the query's own moves do not rerun the lower grids; the one
  // PersonChanged below then brings them to the new current row, or empties them when the society
  // has no matching people.
  FollowPeople(false);
  // Run on the grid's query, not as a new grid statement: the columns, and any widths the user gave
  // them, stay across Activates.
  PeopleGrid->Q()->RefreshData(ZTSysMembershipPeopleSQL(Society, cbCoopMembers->Checked(), cbCurrent->Checked()));
  FollowPeople(true);
  PersonChanged();
  // The flag keeps a second Activate from overwriting widths the user has since changed.
  if (!ColumnWidthsSet) {
    SetPeopleColumnWidths();
    ColumnWidthsSet = true;
  }
  btnPrintSingle->SetEnabled(true);
  btnPrint->SetEnabled(true);
}

void TMembershipUpdatePanel::SetPeopleColumnWidths() {
  ZTSysSetColumnWidth(*PeopleGrid, u"Status", 0, 50);
  ZTSysSetColumnWidth(*PeopleGrid, u"ZTIDNum", 0, 110);
  ZTSysSetColumnWidth(*PeopleGrid, u"FullName", 0, 150);
  ZTSysSetColumnWidth(*PeopleGrid, u"Gender", 70, 50);
  ZTSysSetColumnWidth(*PeopleGrid, u"ID", 70, 70);
  ZTSysSetColumnWidth(*PeopleGrid, u"DateOfBirth", 90, 90);
}

void TMembershipUpdatePanel::PersonChanged() {
  const int32_t Person = CurrentPersonID();
  for (TfwMembershipFormGrid* Grid : {CoopTransactionsGrid, MembershipDetailsGrid, FarmFieldsGrid}) Grid->ShowFor(Person);
}

// Serves all three lower grids: the sender's table name picks the business object and, further
// down, the date field. The values are only set on the new record; it is not posted here.
void TMembershipUpdatePanel::NewLinkedRecord(TObject* Sender) {
  auto* Grid = dynamic_cast<TfwMembershipFormGrid*>(Sender);
  if (Grid == nullptr) return;
  const std::u16string Table = Grid->GetTableName();
  TfwBusinessObject* BO = BusObjByName(Table);
  if (BO == nullptr) return;
  BO->Insert();
  TfwLiveQuery* Data = BO->Dataset();
  // A user whose level does not allow inserting gets no new row: nothing is set then.
  if (Data == nullptr || !Data->Active() || Data->State() != dsInsert) return;
  Data->FieldByName(u"FarmersID")->SetAsInteger(CurrentPersonID());
  Data->FieldByName(u"SocietiesID")->SetAsInteger(SocietiesLookup->ID());
  Data->FieldByName(Table == u"MembershipDetails" ? u"DateRenewed" : u"DateDone")->SetAsDateTime(DateEdit->Date());
}

// Works from the society picker alone, so it needs no Activate and takes no notice of the two
// filters.
void TMembershipUpdatePanel::PrintSingleClick(TObject*) {
  TfwResource* Report = ResByName(ZTSysSingleZoneMembershipReport);
  Report->SetVariableID(SocietiesLookup->ID() > 0 ? SocietiesLookup->ID() : -1);
  Report->Execute(nullptr);
}

// Walks the query itself from first to last and leaves it at the end, so the caller has to save
// and restore the row and stop the following beforehand. Rows with the IDs 12, 7 and 31 give
// "12,7,31"; a closed or empty list gives an empty string.
std::u16string TMembershipUpdatePanel::ListedIDs() {
  std::u16string IDs;
  TfwQuery* Q = PeopleGrid->Q();
  if (Q == nullptr || !Q->Active()) return IDs;
  for (Q->First(); !Q->Eof(); Q->Next()) {
    if (!IDs.empty()) IDs += u',';
    IDs += Q->FieldByName(u"ID")->AsString();
  }
  return IDs;
}

void TMembershipUpdatePanel::PrintClick(TObject*) {
  TfwQuery* Q = PeopleGrid->Q();
  if (Q == nullptr || !Q->Active()) return;
  // Following stops and the controls are disabled before the walk, so neither the lower grids nor
  // the display run along with it.
  FollowPeople(false);
  Q->DisableControls();
  const TBookmark Current = Q->GetBookmark();
  // The people grid follows its rows again whatever the report does.
  struct TRestore {
    TMembershipUpdatePanel& Panel;
    TfwQuery& Q;
    const TBookmark& Row;
    ~TRestore() {
      // The row is restored before following is switched on again, so the jump back does not rerun
      // the lower grids, which still show that person. The exception must be caught: one leaving a
      // destructor ends the program, and EnableControls has to be reached to match
      // DisableControls.
      try {
        if (Q.Active() && Q.BookmarkValid(Row)) Q.GotoBookmark(Row);
      } catch (...) {
        // The row went meanwhile: the grid stays where the walk left it.
      }
      Q.EnableControls();
      Panel.FollowPeople(true);
    }
  } Restore{*this, *Q, Current};
  const std::u16string IDs = ListedIDs();
  // The whole list goes in as a single parameter, not one per person.
  ReportsList().ReportByName(ZTSysMembershipDashboardReport)->Execute(std::vector<std::u16string>{IDs}, rotPreview);
}

}  // namespace kvr
