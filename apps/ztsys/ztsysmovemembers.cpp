/*
 * Builds the window's two pairs of depot and society pickers and rewrites the ticked people to the
 * destination society. Leaving a depot box reloads the society box that belongs to it, the fetch
 * fills the grid, and the ticks stay in the grid's client dataset until Post gathers the ticked
 * IDs and runs the updates. Posting takes the source society from the grid's own fetch parameter,
 * not from the picker, so a later change of the picker cannot mislabel the people listed. The
 * updates run on the query shared through CustomFormsSensitiveQ, inside ZTSysInTransaction.
 */
#include "apps/ztsys/ztsysmovemembers.h"

#include "apps/ztsys/ztsysnewmember.h"
#include "framework/controls/fwbogrids.h"
#include "framework/controls/fwcombobox.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/model/fwsystemqueries.h"
#include "framework/shell/fwmessagelog.h"
#include "framework/shell/fwresources.h"
#include "platform/data/dbclientdataset.h"
#include "platform/data/dbfields.h"
#include "platform/data/dbparams.h"
#include "platform/rtl/rtlformat.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiforms.h"
#include "platform/ui/uistdctrls.h"
#include "platform/ui/uitoolbar.h"

#include <vector>

namespace kvr {

namespace {

TLabel* MoveMembersLabel(TWinControl* aParent, const std::u16string& aName, const std::u16string& aCaption,
                         int32_t aLeft, int32_t aTop) {
  auto* Label = Make<TLabel>(aParent);
  Label->SetName(aName);
  Label->SetParent(aParent);
  Label->SetLeft(aLeft);
  Label->SetTop(aTop);
  Label->SetCaption(aCaption);
  return Label;
}

// An empty aSQL leaves the box without a list text. The society boxes start that way and get
// theirs when a depot box is left. The holder panel is what gets parented and placed, keeping its
// own height.
TfwComboBox* MoveMembersBox(TWinControl* aParent, const std::u16string& aName, const std::u16string& aTableName,
                            const std::u16string& aSQL, int32_t aLeft, int32_t aTop, bool aRefresh) {
  auto* Box = Make<TfwComboBox>(aParent);
  Box->NeedsRefresh = aRefresh;
  Box->SetName(aName);
  Box->SetTableName(aTableName);
  Box->HolderPanel()->SetParent(aParent);
  Box->HolderPanel()->SetBounds(aLeft, aTop, 200, Box->HolderPanel()->Height());
  if (!aSQL.empty()) Box->SetSQLStr(aSQL);
  return Box;
}

// The picked row's identity; -1 with nothing picked (without the box's message for a row of none).
int32_t MoveMembersPicked(TfwComboBox* aBox) {
  // Index 0, the list's first entry, counts as nothing picked, as does -1. With index 0 the result
  // is -1, with index 1 it is that row's ID.
  return aBox != nullptr && aBox->ItemIndex() > 0 ? aBox->ID() : -1;
}

}  // namespace

TfmSocietiesMoveMembers::TfmSocietiesMoveMembers(TComponent* AOwner)
    : TZTSysRapidEntryForm(AOwner, ZTSysMoveMembersSettings, u"") {
  // Has to come first: the lines below already use Grid, MainToolbar and tbPost.
  CreateGUIOnce();
  Grid->SetTableName(u"People");
  Grid->SetResourceName(std::u16string(ZTSysMoveMembersGridResource));
  AddFetchButton();
  AddShowLogButton();
  tbTickAll = MainToolbar->AddButton(
      u"Tick All", 6, [this](TObject* S) { TickAllClick(S); }, std::u16string(ZTSysTickAllHint));
  tbPost->SetImageIndex(30);
  SetWidth(880);
  SetHeight(700);
}

TfmSocietiesMoveMembers::~TfmSocietiesMoveMembers() {
  // Both handlers capture this form, and the boxes are still there when this body ends. Clearing
  // the handlers keeps an exit event raised during the base classes' teardown from calling into a
  // form already partly destroyed.
  if (SourceDepotsLookup != nullptr) SourceDepotsLookup->OnExit = nullptr;
  if (DestDepotsLookup != nullptr) DestDepotsLookup->OnExit = nullptr;
}

void TfmSocietiesMoveMembers::CreateGUI() {
  TZTSysRapidEntryForm::CreateGUI();
  SetCaption(std::u16string(ZTSysMoveMembersCaption));
  CreateSummaryPanel(90);
  Splitter->SetTop(100);
  TfwBusinessObject* Depots = BusObjByName(u"Depots");
  const std::u16string DepotsSQL = Depots != nullptr ? Depots->GetListScript() : std::u16string();
  // The destination boxes show the rows the source boxes loaded last: reloading a list text frees the
  // lookup store's rows of that text, which every box showing them holds.
  SourceDepotsLookup = MoveMembersBox(SummaryPanel, u"SourceDepotsLookup", u"Depots", DepotsSQL, 150, 10, true);
  SourceDepotsLabel = MoveMembersLabel(SummaryPanel, u"SourceDepotsLabel", u"Pick Source Depot", 10, 12);
  SourceSocietiesLabel = MoveMembersLabel(SummaryPanel, u"SourceSocietiesLabel", u"Pick Source Society", 10, 42);
  SourceSocietiesLookup = MoveMembersBox(SummaryPanel, u"SourceSocietiesLookup", u"Societies", u"", 150, 40, true);
  DestDepotsLookup = MoveMembersBox(SummaryPanel, u"DestDepotsLookup", u"Depots", DepotsSQL, 500, 10, false);
  DestDepotsLabel = MoveMembersLabel(SummaryPanel, u"DestDepotsLabel", u"Pick Dest Depot", 380, 12);
  DestSocietiesLabel = MoveMembersLabel(SummaryPanel, u"DestSocietiesLabel", u"Pick Dest Society", 380, 42);
  DestSocietiesLookup = MoveMembersBox(SummaryPanel, u"DestSocietiesLookup", u"Societies", u"", 500, 40, false);
  // Attached last, because SourceDepotChange reaches into three of the four boxes and all of them
  // must exist by then.
  SourceDepotsLookup->OnExit = [this](TObject* Sender) { SourceDepotChange(Sender); };
  DestDepotsLookup->OnExit = [this](TObject* Sender) { DestDepotChange(Sender); };
}

void TfmSocietiesMoveMembers::DoShow() {
  tbPost->SetEnabled(false);
  TForm::DoShow();
}

const std::u16string& TfmSocietiesMoveMembers::SocietiesOfDepotSQL() {
  if (Trim(SocietiesLookupSQLStr).empty()) SocietiesLookupSQLStr = ResByName(ZTSysSocietiesWithDepotResource)->SQLStr;
  return SocietiesLookupSQLStr;
}

// With depot 7 picked, the source societies are listed for 7, the destination box is set to 7, and
// DestDepotChange then lists the destination societies for what that box holds. SetID must
// therefore come before that call. With nothing picked, -1 goes into both steps.
void TfmSocietiesMoveMembers::SourceDepotChange(TObject* Sender) {
  const int32_t Depot = MoveMembersPicked(SourceDepotsLookup);
  SourceSocietiesLookup->SetSQLStr(FormatValues(SocietiesOfDepotSQL(), Depot));
  DestDepotsLookup->SetID(Depot);
  DestDepotChange(Sender);
}

void TfmSocietiesMoveMembers::DestDepotChange(TObject*) {
  DestSocietiesLookup->SetSQLStr(FormatValues(SocietiesOfDepotSQL(), MoveMembersPicked(DestDepotsLookup)));
}

void TfmSocietiesMoveMembers::FetchClick(TObject*) {
  if (!FetchSociety(*SourceSocietiesLookup)) return;
  // Kept apart from the box because the user may pick another source before posting, while the
  // messages must name the society whose people were fetched. A refused fetch leaves the earlier
  // name and grid as they were.
  FSourceSociety = SourceSocietiesLookup->Text();
  tbPost->SetEnabled(false);
  // Only the tick is for typing in: any other change would enable Post over nothing to move.
  TClientDataSet& CDS = Grid->CDS();
  if (!CDS.Active()) return;
  for (int32_t I = 0; I < CDS.FieldCount(); ++I)
    if (TField* Field = CDS.Fields(I); Field->FieldName() != u"MoveThem") Field->SetReadOnly(true);
  ZTSysSetColumnWidth(*Grid, u"FullName", 0, 250);
}

// Flips each row separately instead of setting all alike: ticks of on, off, off become off, on,
// on. The handler re-enables the controls before rethrowing, since each DisableControls needs its
// EnableControls or the grid would stay frozen.
void TfmSocietiesMoveMembers::TickAllClick(TObject*) {
  TClientDataSet& CDS = Grid->CDS();
  if (!CDS.Active()) {
    ShowMessage(std::u16string(ZTSysActivateBeforeTickAll));
    return;
  }
  CDS.DisableControls();
  const TBookmark Here = CDS.GetBookmark();
  try {
    for (CDS.First(); !CDS.Eof(); CDS.Next()) {
      TField* Tick = CDS.FieldByName(u"MoveThem");
      CDS.Edit();
      Tick->SetAsBoolean(!Tick->AsBoolean());
      CDS.Post();
    }
    CDS.GotoBookmark(Here);
  } catch (...) {
    CDS.EnableControls();
    throw;
  }
  CDS.EnableControls();
}

void TfmSocietiesMoveMembers::tbPostClick(TObject*) {
  TClientDataSet& CDS = Grid->CDS();
  // The people listed are those of the society the grid was fetched for.
  const int32_t Source = CDS.Active() ? Grid->ParamID() : -1;
  const int32_t Dest = MoveMembersPicked(DestSocietiesLookup);
  // A grid that is not open gives a Source of -1, and an unpicked destination gives a Dest of -1,
  // so both end here, as does a destination equal to the source.
  if (Source <= 0 || Dest <= 0 || !CDS.Active() || Source == Dest) {
    ShowTimedMessage(ZTSysCannotMove);
    return;
  }
  if (!GlobalDialogs()->SimpleCheck(std::u16string(ZTSysMoveQuestion))) {
    ShowTimedMessage(ZTSysMoveCancelled);
    return;
  }
  // Ends an edit still open on the current row, so that a tick just set is read by the loop below.
  CDS.CheckBrowseMode();
  // The IDs are gathered before any SQL runs, so the updates do not depend on the dataset's
  // position and the final count comes from the same list.
  std::vector<int32_t> People;
  CDS.DisableControls();
  const TBookmark Here = CDS.GetBookmark();
  for (CDS.First(); !CDS.Eof(); CDS.Next())
    if (CDS.FieldByName(u"MoveThem")->AsBoolean()) People.push_back(CDS.FieldByName(u"ID")->AsInteger());
  CDS.GotoBookmark(Here);
  CDS.EnableControls();
  const std::u16string DestName = DestSocietiesLookup->Text();
  try {
    ZTSysInTransaction([&] {
      TfwQuery& Q = *CustomFormsSensitiveQ();
      // Each statement is prepared once and run for each person before the next one starts: three
      // people make three updates of People, then three of MembershipDetails. An empty list
      // prepares nothing.
      for (const char16_t* SQL :
           {u" UPDATE People SET SocietiesID = :Dest WHERE ID = :ID ",
            u" UPDATE MembershipDetails SET SocietiesID = :Dest WHERE FarmersID = :ID AND \"Current\" = TRUE "}) {
        if (People.empty()) break;
        Q.CloseUnprepare();
        try {
          Q.SetSQLText(SQL);
          Q.Prepare();
          for (int32_t Person : People) {
            Q.ParamByName(u"Dest")->SetAsInteger(Dest);
            Q.ParamByName(u"ID")->SetAsInteger(Person);
            Q.ExecSQL();
          }
        } catch (...) {
          // The query is shared with other windows, so it is released on failure too before the
          // exception goes on to end the transaction.
          Q.CloseUnprepare();
          throw;
        }
        Q.CloseUnprepare();
      }
      DBObject()->LogEditHistory(u"Societies", u"UPDATE", DBObject()->AuthorID(), Source);
    });
  } catch (const std::exception& E) {
    // Nothing was moved: the ticks stay for another try.
    DBObject()->AppExceptionCatchDisconnected(this, E);
    return;
  }
  const int32_t Count = static_cast<int32_t>(People.size());
  ShowTimedMessageFmt(ZTSysDataMoved, Count, FSourceSociety, DestName);
  AddToMessageLog(FormatValues(ZTSysDataMovedLog, Count, FSourceSociety, DestName), false, true);
  tbPost->SetEnabled(false);
  // The rows listed no longer match the database. Closing the grid makes a new fetch necessary,
  // since tbPostClick refuses a dataset that is not active.
  CDS.Close();
  if (TfwQuery* GridQ = Grid->Q(); GridQ != nullptr) GridQ->CloseUnprepare();
}

}  // namespace kvr
