/*
 * Three data grids share one base: one shows the rows of a master ID, one runs a business object's
 * view script under a search filter, and one shows a client-side copy of its query's rows. They
 * keep a statement text, complete it with an ID or a filter and hand the result to the query's
 * RefreshData. A flag set through SetSQLChanged records that the statement differs from the one
 * before. The view grid needs its table name before its first load, because setting the name
 * builds the search popup that the load writes to.
 */
#include "framework/controls/fwbogrids.h"

#include "engine/base/kvrstredit.h"
#include "framework/controls/fwgridfilter.h"
#include "framework/controls/fwpopupmenus.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwguiblocks.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/shell/fwresources.h"
#include "platform/component/cmpclock.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbclientdataset.h"
#include "platform/data/dbdatasource.h"
#include "platform/data/dbfields.h"
#include "platform/data/dbprovider.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/grid/uigrid.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiforms.h"
#include "platform/ui/uimenus.h"

namespace kvr {

namespace {

// Saving, loading and clearing a child layout must use this same key; the section, IniName, tells
// the grids apart.
constexpr char16_t ChildLayoutKey[] = u"ObjectProperties";

// The data set's controls stay off while a view grid loads, whichever way it leaves.
class TControlsOff {
 public:
  // A null data set is accepted and makes the guard do nothing.
  explicit TControlsOff(TDataSet* aDataSet) : FDataSet(aDataSet) {
    if (FDataSet != nullptr) FDataSet->DisableControls();
  }
  ~TControlsOff() {
    if (FDataSet != nullptr) FDataSet->EnableControls();
  }
  // A copy would call EnableControls twice for one DisableControls.
  TControlsOff(const TControlsOff&) = delete;
  TControlsOff& operator=(const TControlsOff&) = delete;

 private:
  // Referenced, not owned: it has to outlive the guard.
  TDataSet* FDataSet;
};

}  // namespace

// Makes the view grid creatable from its registered class; the other two grids are not registered
// here.
void RegisterBOGridClasses() {
  RegisterClass(fwBOViewGridClass, [](TComponent* Owner) { return std::make_unique<TfwBOViewGrid>(Owner); });
}

// ---- The child grid ----

TfwChildDataGrid::TfwChildDataGrid(TComponent* aOwner, const std::u16string& aResSQLStr) : TfwDataGrid(aOwner) {
  OptionsMenu().AddSpacer();
  OptionsMenu().AddItem(u"Save Settings", [this](TObject* S) { SaveViewClick(S); },
                        u"Save the look and feel of the grid as it is at present", 60, true);
  // A blank resource name leaves the statement empty, and SetID throws until SetSQLStr supplies
  // one.
  if (!Trim(aResSQLStr).empty()) SetSQLStr(ResByName(aResSQLStr)->SQLStr);
}

// The same text again returns early and leaves the changed flag as it stands, so a change still
// waiting for its run is not lost.
void TfwChildDataGrid::SetSQLStr(const std::u16string& Value) {
  if (Value == SQLStr()) return;
  SetSQLChanged(true);
  KeepSQLStr(Value);
}

void TfwChildDataGrid::SetTableName(const std::u16string& Value) {
  FChildTable = Value;
  TfwDataGrid::SetTableName(Value);
}

// The rows are loaded before the grid is shown, so an exception from SetID leaves its visibility
// untouched.
void TfwChildDataGrid::Execute(int32_t aMasterID) {
  SetID(aMasterID);
  Show();
}

void TfwChildDataGrid::SetID(int32_t Value) {
  FMasterID = Value;
  if (Trim(SQLStr()).empty()) throw Exception(std::u16string(SNoSQLForIDGrid));
  // Reset before the refresh, so that a column failure raised while it runs is still recorded
  // afterwards.
  FColumnsFailed = false;
  Q()->RefreshData(TfwQuery::ReplaceBOText(SQLStr(), Value, {}));
  // Lowered after the refresh has returned: if that throws, the statement still counts as changed
  // at the next run.
  SetSQLChanged(false);
}

// A failure while building columns stops here instead of reaching the code that opened the data.
// The stored layout is wiped with it, so a layout that caused the failure is not met again at the
// next opening.
void TfwChildDataGrid::CreateColumns() {
  try {
    TfwDataGrid::CreateColumns();
  } catch (const std::exception& E) {
    // The view was left inside its update bracket by the failure.
    View().EndUpdate();
    FColumnsFailed = true;
    ClearOwnLayout();
    ShowMessage(FormatValues(u"Error raised opening %s Child Grid\r", FChildTable) + fwErrorText(E));
  }
}

// The entry is overwritten with an empty text rather than removed; LoadSettings takes a blank text
// as no layout. Without an IniName just the text held in memory is emptied.
void TfwChildDataGrid::ClearOwnLayout() {
  // Only this grid's own entry: its section and key, for everybody.
  Ini().SetAsString({});
  if (!IniName().empty()) Ini().SaveToConfigSettings(IniName(), ChildLayoutKey, false);
}

void TfwChildDataGrid::LoadSettings() {
  if (IniName().empty()) return;
  // Emptied first, so text left by an earlier save or load cannot pass for this grid's layout if
  // the load brings none.
  Ini().SetAsString({});
  Ini().LoadFromConfigSettings(IniName(), ChildLayoutKey, false);
  SettingsString = Ini().AsString();
  if (Trim(SettingsString).empty()) return;
  // A layout that cannot be applied is traced and cleared from the store, so the same text does
  // not fail again next time.
  try {
    View().LoadArrangement(SettingsString);
  } catch (const std::exception& E) {
    DebugTrace(u"Child grid layout of %s not applied: %s", IniName(), fwErrorText(E));
    ClearOwnLayout();
  }
}

void TfwChildDataGrid::SaveSettings() {
  if (!IniName().empty()) {
    try {
      // The arrangement is stored as text, the form that LoadSettings hands back to
      // LoadArrangement.
      Ini().SetAsString(View().SaveArrangement());
      Ini().SaveToConfigSettings(IniName(), ChildLayoutKey, false);
    } catch (const std::exception& E) {
      DebugTrace(u"Child grid layout of %s not saved: %s", IniName(), fwErrorText(E));
    }
  }
  ShowTimedMessage(u"Done");
}

void TfwChildDataGrid::ShowLinkedObject(TObject*) {
  if (Trim(FChildTable).empty()) return;
  TDataSet* D = DataSet();
  // The field stays null without a data set, with a closed one or without an ID column. All three
  // end in the same message as a NULL ID, an ID of 0 or less, or an unknown table.
  TField* IDField = D != nullptr && D->Active() ? D->FindField(u"ID") : nullptr;
  TfwBusinessObject* BO = BusObjByName(FChildTable);
  if (IDField == nullptr || IDField->IsNull() || IDField->AsInteger() <= 0 || BO == nullptr) {
    ShowTimedMessage(u"Unable to locate a Record-ID");
    return;
  }
  BO->SetID(IDField->AsInteger());
  // No parent means the object's window stands on its own, where the view grid docks it beside
  // itself.
  BO->SetParent(nullptr);
}

// ---- The business-object view grid ----

TfwBOViewGrid::TfwBOViewGrid(TComponent* aOwner) : TfwDataGrid(aOwner) {
  // The search's parameter values go onto the statement between its preparation and its opening.
  Q()->BeforeOpen = [this](TDataSet&) { BindSearchParams(Q()->Params(), FBoundParams); };
}

TfwBOViewGrid::~TfwBOViewGrid() {
  // The handler captures this object and reads FBoundParams, which is destroyed before the base
  // class is, so the query must not be able to call it during the base's teardown.
  if (Q() != nullptr) Q()->BeforeOpen = nullptr;
}

std::u16string TfwBOViewGrid::GetTableName() { return FViewTableName; }

void TfwBOViewGrid::SetTableName(const std::u16string& Value) {
  FViewTableName = Value;
  TfwDataGrid::SetTableName(Value);
  SetIniName(FrameworkFunctions()->RemoveSpacesCommasStops(Value) + u"ViewGrid");
  SetIniTableName(u"Searches");
  // A table without a business object keeps the statement text it had.
  if (TfwBusinessObject* BO = BusObjByName(Value)) SetSQLStr(BO->GetViewScript());
  SetSQLChanged(true);
  // Has to come before the next line: the first call creates the popup that line uses.
  AddBusObjGUI();
  FSearchPopup->SetSearchViewName(Value);
}

// The flag is raised for a different text but never lowered here, so setting the same text again
// keeps a pending change.
void TfwBOViewGrid::SetSQLStr(const std::u16string& Value) {
  if (Value != SQLStr()) SetSQLChanged(true);
  KeepSQLStr(Value);
}

void TfwBOViewGrid::AddBusObjGUI() {
  // The controls are made once; later table names reuse them.
  if (FSearchPopup != nullptr) return;
  FSearchPopup = Make<TfwGridSearchPopupEdit>(this);
  FSearchPopup->SetName(u"SearchPopup");
  FSearchPopup->SetText(u"All Records");
  Toolbar().AddControl(FSearchPopup);
  FSearchPopup->SearchesPanel().OnSearchDone = [this](const std::u16string& aName, const std::u16string& aFilter,
                                                      const std::u16string& aSettings, int32_t aSaveID) {
    // Handed over before LoadGrid, which takes the parameters out of the member as it starts.
    SetSearchParams(FSearchPopup->SearchesPanel().SearchParams());
    LoadGrid(aName, aFilter, aSettings, aSaveID);
  };
  FAddDataButton = Make<TButton>(this);
  FAddDataButton->SetName(u"AddDataButton");
  FAddDataButton->SetParent(this);
  FAddDataButton->SetCaption(std::u16string(SAddDataRecordCaption));
  FAddDataButton->SetBounds(Width() / 2 - 100, Height() / 2 - 20, 200, 40);
  FAddDataButton->SetVisible(false);
  FAddDataButton->OnClick = [this](TObject* S) { AddRecordClick(S); };
  TMenuItem* Item = OptionsMenu().AddItem(std::u16string(SAddDataRecordCaption),
                                          [this](TObject* S) { AddRecordClick(S); }, {}, 4, true);
  // The item is taken out and put back at index 0 so that it stands first in the menu.
  OptionsMenu().Items().Remove(Item);
  OptionsMenu().Items().Insert(0, Item);
}

void TfwBOViewGrid::Resized() {
  TfwDataGrid::Resized();
  PlaceAddButton();
}

void TfwBOViewGrid::PlaceAddButton() {
  // A resize can arrive before SetTableName has made the button.
  if (FAddDataButton == nullptr) return;
  int32_t ColumnsWidth = 0;
  for (int32_t I = 0; I < View().ColumnCount(); ++I) ColumnsWidth += View().Columns(I)->Width();
  if (ColumnsWidth > Screen().Width()) ColumnsWidth = Screen().Width();
  FAddDataButton->SetTop(Height() / 2 - 120);
  // Columns of 100, 150 and 200 add up to 450, which puts the left edge at 450 / 2 - 80 = 145.
  FAddDataButton->SetLeft(ColumnsWidth / 2 - 80);
}

void TfwBOViewGrid::AddRecordClick(TObject*) {
  if (!GlobalDialogs()->SimpleCheck(FormatValues(u"Add data record to \"%s\"?", FViewTableName))) return;
  if (TfwBusinessObject* BO = BusObjByName(FViewTableName)) BO->Insert();
}

void TfwBOViewGrid::LoadGrid(const std::u16string& aSearchName, const std::u16string& aWHERE,
                             const std::u16string& aSettingsString, int32_t aSaveID) {
  // Parameters handed over belong to this load only.
  const TfwSearchParams Params = std::move(FSearchParams);
  // A moved-from object need not be empty, hence the explicit clear.
  FSearchParams.clear();
  TControlsOff ControlsOff(Q());
  TfwBusinessObject* BO = BusObjByName(FViewTableName);
  // The object's level must be strictly below that of DBObject: 3 against 4 loads, 3 against 3 is
  // refused.
  if (BO != nullptr && BO->SecurityLevel() >= DBObject()->SecurityLevel()) {
    ShowMessage(std::u16string(SNoAdequateSecurity));
    return;
  }
  // Refused when neither side brings a statement. The match is case-sensitive, so a filter with a
  // lower-case "select" counts as a plain condition.
  if (Trim(SQLStr()).empty() && (u" " + aWHERE).find(u"SELECT") == std::u16string::npos) {
    ShowMessage(FormatValues(u"No SQL provided for Grid \"%s\"", FViewTableName));
    return;
  }
  // A filter that is a whole statement (a stored search's) runs as it stands; any other takes the
  // place of the view script's "%s".
  std::u16string Statement;
  if ((u" " + aWHERE).find(u"SELECT") != std::u16string::npos) {
    Statement = aWHERE;
  } else {
    Statement = SQLStr();
    // "SELECT * FROM T WHERE %s" with the filter "ID > 5" becomes "SELECT * FROM T WHERE ID > 5".
    // Just the first "%s" is replaced, and a script without one runs unfiltered.
    if (const size_t At = Statement.find(u"%s"); At != std::u16string::npos) Statement.replace(At, 2, aWHERE);
  }
  if (DBObject()->TestingUnderway) Statement = DBObject()->ReplaceParamsInSQLStr(Statement);
  SettingsString = aSettingsString;
  SetSaveID(aSaveID);
  // The completed text is compared, not the script, so a new filter alone counts as a change.
  if (Statement != FLastStatement) SetSQLChanged(true);
  FLastStatement = Statement;
  // Filled for the length of the refresh, because the BeforeOpen handler reads it while the query
  // opens.
  FBoundParams = Params;
  Q()->RefreshData(Statement);
  FBoundParams.clear();
  const std::u16string Description = Q()->ParamsDescription();
  const int32_t Rows = Q()->Active() ? Q()->RecordCount() : 0;
  if (Q()->Active() && Q()->IsEmpty()) {
    ShowTimedMessage(SNoRecordsReturned);
    // The pause leaves the message about no records standing before the next one follows.
    Clock().Sleep(fwEmptySearchPauseMilliseconds);
  }
  ShowTimedMessage(u"-" + FViewTableName + u"- \n\r" + aSearchName + u" grid-view loaded");
  FSearchPopup->SetText(aSearchName);
  FSearchPopup->CheckSearchItem(aSearchName);
  DBObject()->LogActivity(aatSearches, aSearchName, FViewTableName, 0, 1);
  // "Search " takes 7 of the 38 characters, which leaves 31 for the search name.
  DBObject()->LogEditHistory(FViewTableName, (u"Search " + aSearchName).substr(0, 38), 0, 0);
  if (!Trim(Description).empty())
    Toolbar().SetTitle(FormatValues(u"%s - %s. %s. %d records. ", FViewTableName, aSearchName, Description, Rows));
  else
    Toolbar().SetTitle(FormatValues(u"%s - %s. %d records. ", FViewTableName, aSearchName, Rows));
  // Offered when the query opened without rows; a query that did not open hides the button.
  FAddDataButton->SetVisible(Q()->Active() && Q()->IsEmpty());
}

void TfwBOViewGrid::ShowLinkedObject(TObject*) {
  TfwBusinessObject* BO = BusObjByName(FViewTableName);
  auto* Holder = dynamic_cast<TWinControl*>(Parent());
  if (BO == nullptr || Holder == nullptr) return;
  TCustomForm* Form = BO->HolderForm();
  // The width the window keeps for standing on its own, taken before it is docked here.
  int32_t Remembered = 0;
  // A form already docked in this holder has its docked width, so nothing is remembered and its
  // present width is kept.
  if (Form != nullptr && Form->Parent() != Holder) {
    if (auto* Window = dynamic_cast<IfwBusObjEditWindow*>(Form)) {
      int32_t Top = 0, Left = 0, Height = 0;
      Window->UnparentedBounds(Top, Left, Height, Remembered);
    } else {
      Remembered = Form->Width();
    }
  }
  if (FSplitter == nullptr) FSplitter = Make<TfwSplitter>(Holder, alLeft);
  BO->SetParent(Holder);
  if (Form != nullptr) {
    // Docking can change the width, so the remembered one is put back afterwards.
    if (Remembered > 0) Form->SetWidth(Remembered);
    // Placed just right of the form: a width of 400 gives 410.
    FSplitter->SetLeft(Form->Width() + 10);
  }
  BO->SetID(GetID());
}

// ---- The client-data-set grid ----

TfwCDSGrid::TfwCDSGrid(TComponent* aOwner) : TfwDataGrid(aOwner) {
  // Rows pass from the query through the provider into the client data set, and the data source
  // shows that copy to the grid.
  FDSP = Make<TDataSetProvider>(this);
  FDSP->SetName(u"GridDatasetProvider");
  FCDS = Make<TClientDataSet>(this);
  FCDS->SetName(u"GridClientDataSet");
  // The provider is found by name, so this must match the name given to FDSP above.
  FCDS->SetProviderName(u"GridDatasetProvider");
  FCDS->AfterOpen = [this](TDataSet& D) { CDSAfterOpen(D); };
  // The columns follow the copy, not the query that feeds it.
  Q()->AfterOpen = nullptr;
  FDSP->SetDataSet(Q());
  DS()->SetDataSet(FCDS);
  if (FilterEditPanel() != nullptr) FilterEditPanel()->SetDataset(FCDS);
}

TfwCDSGrid::~TfwCDSGrid() {
  // Handler and data source are detached before the close, so neither this half-destroyed grid nor
  // its view reacts to it.
  FCDS->AfterOpen = nullptr;
  DS()->SetDataSet(nullptr);
  FCDS->Close();
}

void TfwCDSGrid::CDSAfterOpen(TDataSet&) { EnsureColumns(); }

void TfwCDSGrid::SetResourceName(const std::u16string& Value) {
  FResourceName = Value;
  SetSQLStr(ResByName(Value)->SQLStr);
}

void TfwCDSGrid::FillCopy(const std::u16string& aSQL) {
  // Closed first, so the later Open fetches afresh and a failed statement does not leave the old
  // rows on show.
  FCDS->Close();
  Q()->RefreshData(aSQL);
  // A statement that did not open leaves the copy closed (the provider would open it again).
  if (Q()->Active()) FCDS->Open();
}

void TfwCDSGrid::SetSQLStr(const std::u16string& Value) {
  SetSQLChanged(Value != SQLStr());
  // The old filter may name columns that the new statement does not return.
  FCDS->SetFiltered(false);
  FCDS->SetFilterText({});
  if ((u" " + Value).find(u"SELECT") == std::u16string::npos) {
    KeepSQLStr({});
    Q()->CloseUnprepare();
    return;
  }
  KeepSQLStr(Value);
  // An argument is recognised by the blank before it: "ID = %d" has one, "ID=%d" does not. With an
  // argument, no SimpleOpen and no ID above 0, the text is just kept until SetParamID supplies the
  // ID.
  const bool HasArgument = Value.find(u" %") != std::u16string::npos || Value.find(u" [") != std::u16string::npos;
  if (!HasArgument || SimpleOpen) {
    FillCopy(Value);
  } else if (FParamID > 0) {
    FillCopy(TfwQuery::ReplaceBOText(Value, FParamID, {}));
    Q()->CloseUnprepare();
  }
}

void TfwCDSGrid::SetParamID(int32_t Value) {
  // Kept before the check, so even after the exception a statement with an argument set later runs
  // at once with this ID, if it is above 0.
  FParamID = Value;
  if (Trim(SQLStr()).empty()) throw Exception(std::u16string(SNoSQLForIDGrid));
  FillCopy(TfwQuery::ReplaceBOText(SQLStr(), Value, {}));
  // The copy keeps the rows; the query is not needed until the next run.
  Q()->CloseUnprepare();
}

void TfwCDSGrid::RerunStatement() {
  if (Trim(SQLStr()).empty()) return;
  // Without an ID a statement containing " %" is not run at all, since its argument has no value
  // yet.
  if (FParamID < 1 && SQLStr().find(u" %") == std::u16string::npos)
    FillCopy(SQLStr());
  else if (FParamID > 0)
    FillCopy(TfwQuery::ReplaceBOText(SQLStr(), FParamID, {}));
}

void TfwCDSGrid::RefreshData() {
  if (!FCDS->Active()) return;
  // The update status reports changes already posted to the current record; the state catches an
  // edit or insert still in progress.
  const TUpdateStatus Status = FCDS->UpdateStatus();
  const bool Changed = Status == usModified || Status == usInserted || FCDS->State() == dsEdit ||
                       FCDS->State() == dsInsert;
  if (!Changed) return;
  if (!GlobalDialogs()->SimpleCheck(u"Dataset is modified, ignore these changes, and refresh?")) return;
  // The pending changes are dropped before the copy is fetched again, so none of them remain over
  // the new rows.
  FCDS->CancelUpdates();
  FCDS->Refresh();
}

}  // namespace kvr
