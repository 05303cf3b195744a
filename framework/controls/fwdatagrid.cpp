/*
 * Shows the rows of one query in a grid with a toolbar, filter panel, menus, stored layout and
 * exports. SetSQLStr keeps the statement and opens it; the query's AfterOpen then runs
 * EnsureColumns, which builds the columns from the fields the first time or after a new statement
 * and lays the stored arrangement over them. Execute opens the kept statement again for one
 * record. The query is either made here and owned, or handed in through SetQ and borrowed, as
 * FOwnsQ records. A double click or Enter leads from the focused row, by its table name and
 * identity, to the record's window.
 */
#include "framework/controls/fwdatagrid.h"

#include "framework/controls/fwgridfilter.h"
#include "framework/controls/fwpopupmenus.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/fwquery.h"
#include "framework/data/fwsystemsettings.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwoptionforms.h"
#include "framework/dialogs/fwservices.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/data/dbdatasource.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlutf.h"
#include "platform/rtl/rtlvarconv.h"
#include "platform/ui/grid/uigrid.h"
#include "platform/ui/grid/uigridexport.h"
#include "platform/ui/uiclipboard.h"
#include "platform/ui/uidbctrls.h"
#include "platform/ui/uiforms.h"
#include "platform/ui/uishell.h"

#include <fstream>

namespace kvr {

namespace {

constexpr char16_t ObjectProperties[] = u"ObjectProperties";
constexpr char16_t GridSettingsKey[] = u"GridSettings";
constexpr char16_t ColoringCaption[] = u"Show / Hide individual coloring of rows in the grid";

// The names are matched exactly, case included. A match makes TypeColumn give a memo column the
// SQL style instead of the memo style.
bool IsSQLScriptField(std::u16string_view Name) {
  for (std::u16string_view S : {u"SQLStr", u"ViewScript", u"DisplayScript", u"DiaryScript", u"ListScript",
                                u"SummaryScript"})
    if (Name == S) return true;
  return false;
}

// A failure to write an export raises, so that the caller reports it instead of a success.
template <class Bytes>
void WriteWholeFile(const std::u16string& FileName, const Bytes& Data) {
  std::ofstream Out(Utf16ToUtf8(FileName), std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char*>(Data.data()), static_cast<std::streamsize>(Data.size()));
  // Closing flushes what is still buffered, so a full disk may show up only here. The stream is
  // therefore tested after the close.
  Out.close();
  if (!Out) throw Exception(u"Cannot write the file " + FileName);
}

}  // namespace

TfwDataGrid::TfwDataGrid(TComponent* aOwner) : TPanel(aOwner) {
  if (auto* Parent = dynamic_cast<TWinControl*>(aOwner)) SetParent(Parent);
  SetAlign(alClient);
  SetBevelOuter(bvNone);
  // The menu, the styles and the toolbar are made first, because CreateGridView reads the styles,
  // CreateMenus fills the menu and the toolbar, and SetQ puts the filter panel on the toolbar.
  FOptionsMenu = Make<TfwPopupMenu>(this);
  FGridStyles = Make<TfwGridStyles>(this);
  FIni = std::make_unique<TfwMemIni>();
  // The arrangement is the view's own text, kept raw rather than as INI sections.
  FIni->DataStorageType = dstXML;
  FIniTableName = u"Resources";
  FToolbar = Make<TfwToolbar>(this);
  FToolbar->SetParent(this);
  FToolbar->SetAlign(alTop);
  FGrid = Make<TGrid>(this);
  FGrid->SetParent(this);
  FGrid->SetAlign(alClient);
  CreateGridView();
  CreateMenus();
  auto* Query = Make<TfwQuery>(this);
  Query->SetName(ClassName() + Name() + FrameworkFunctions()->GetUniqueName());
  SetQ(Query);
  // SetQ clears this flag for whatever query it takes, so ownership is marked after the call.
  // SetSQLStr keeps the same order.
  FOwnsQ = true;
}

TfwDataGrid::~TfwDataGrid() {
  // The view lets go of the data source, and the source of the query, before the members and owned
  // components are destroyed, so no data event reaches a grid that is half gone.
  View().SetDataSource(nullptr);
  if (FDS != nullptr) FDS->SetDataSet(nullptr);
  // A borrowed query may outlive the grid. Its AfterOpen holds a pointer to this grid and has to
  // be cleared, or the next opening would call into freed memory.
  if (FQ != nullptr && !FOwnsQ) {
    FQ->AfterOpen = nullptr;
    FQ->RemoveFreeNotification(this);
  }
}

TGridTableView& TfwDataGrid::View() const { return FGrid->View(); }

// Made at the first call and tied to the view at once. DataSet, by contrast, does not create it
// and answers null until then.
TDataSource* TfwDataGrid::DS() {
  if (FDS == nullptr) {
    FDS = Make<TDataSource>(this);
    View().SetDataSource(FDS);
  }
  return FDS;
}

TDataSet* TfwDataGrid::DataSet() const { return FDS != nullptr ? FDS->DataSet() : nullptr; }

void TfwDataGrid::Notification(TComponent* AComponent, TOperation Operation) {
  TPanel::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  // The query may be freed by its own holder. Forgetting it here lets SetSQLStr make a new one,
  // and the filter panel must drop the same pointer.
  if (AComponent == FQ) {
    FQ = nullptr;
    if (FFilterEditPanel != nullptr) FFilterEditPanel->SetDataset(nullptr);
  }
  if (AComponent == FMemoWindow) FMemoWindow = nullptr;
}

void TfwDataGrid::SetQ(TfwQuery* Value) {
  if (FQ != nullptr && FQ != Value && !FOwnsQ) {
    FQ->AfterOpen = nullptr;
    FQ->RemoveFreeNotification(this);
  }
  // An owned query is freed before the new one is stored, because Notification may set FQ to null
  // while the old one goes.
  if (FQ != nullptr && FOwnsQ && FQ != Value) FQ->Free();
  FOwnsQ = false;
  FQ = Value;
  if (FQ == nullptr) return;
  FQ->FreeNotification(this);
  DS()->SetDataSet(FQ);
  // However the query comes to be opened, the columns are checked at that moment; callers need not
  // ask for them.
  FQ->AfterOpen = [this](TDataSet&) { EnsureColumns(); };
  if (FFilterEditPanel == nullptr) {
    FFilterEditPanel = Make<TfwGridFilterPanel>(this, FQ);
    FToolbar->AddControl(FFilterEditPanel);
  } else {
    FFilterEditPanel->SetDataset(FQ);
  }
}

// ---- The statement ----

void TfwDataGrid::SetSQLStr(const std::u16string& Value) {
  if (FQ == nullptr) {
    SetQ(Make<TfwQuery>(this));
    FOwnsQ = true;
  }
  // The word is looked for in capitals and anywhere in the text. Without it the statement is
  // forgotten and the query closed, while the columns made earlier are not removed here.
  if ((u" " + Value).find(u"SELECT") == std::u16string::npos) {
    FSQLStr.clear();
    FQ->CloseUnprepare();
    return;
  }
  // The same text on an open query just refreshes the rows. The columns are not rebuilt, and the
  // filter is not reset as Open would do.
  if (Value == FSQLStr && FQ->Active()) {
    FQ->Refresh();
    return;
  }
  // Set before Open, because AfterOpen can fire inside that call and EnsureColumns reads the flag
  // there.
  FSQLChanged = true;
  FSQLStr = Value;
  Open(Value);
}

void TfwDataGrid::Open(const std::u16string& aSQL) {
  // The filter was written for the former rows and may name fields that the new statement lacks,
  // so it goes before the query is opened.
  FQ->SetFiltered(false);
  FQ->SetFilterText({});
  FQ->RefreshData(aSQL);
}

void TfwDataGrid::Execute(int32_t aID) {
  // An empty statement raises, while a text that holds no select, or a missing query, is passed
  // over in silence.
  if (FSQLStr.empty()) throw Exception(std::u16string(SNoSQLForGrid));
  if (FSQLStr.find(u"ELECT") == std::u16string::npos || FQ == nullptr) return;
  // Identity 0 stands for no record and runs the statement as it is. Otherwise the text made for
  // aID goes to Open alone; FSQLStr is not reassigned, so the next Execute starts from the same
  // template.
  Open(aID != 0 ? TfwQuery::ReplaceBOText(FSQLStr, aID, {}) : FSQLStr);
}

void TfwDataGrid::RefreshData() {
  if (TDataSet* D = DataSet(); D != nullptr && D->Active()) D->Refresh();
}

// ---- Columns ----

void TfwDataGrid::EnsureColumns() {
  // Reopening the same statement keeps the columns as the user has arranged them. The flag is
  // cleared after CreateColumns, so if that raises, the next opening builds them again.
  if (!FColumnsCreated || FSQLChanged) {
    CreateColumns();
    FSQLChanged = false;
  }
}

void TfwDataGrid::CreateColumns() {
  FFieldList.clear();
  FColorColumnName.clear();
  TGridTableView& V = View();
  V.BeginUpdate();
  V.ClearColumns();
  V.SetBlobPrefix(fwMemoDisplayPrefix);
  if (TDataSet* D = DataSet())
    for (int32_t I = 0; I < D->FieldCount(); ++I) TypeColumn(*D->Fields(I));
  // The order decides who wins: the typed defaults come first, the handler may change them, and
  // the stored arrangement is applied last, over both.
  if (OnCustomiseColumns) OnCustomiseColumns(this);
  LoadSettings();
  V.EndUpdate();
}

void TfwDataGrid::TypeColumn(TField& Field) {
  const std::u16string& Name = Field.FieldName();
  // Set per field and not once in CreateColumns, so a data set without fields leaves it false and
  // the next opening tries again.
  FColumnsCreated = true;
  FFieldList.push_back(Name);
  TGridColumn& C = View().AddColumn(Name);
  C.SetCaption(Name);
  const TfwSystemSettingsObject& Settings = SystemSettingsObject();
  switch (Field.DataType()) {
    case ftString:
    case ftWideString:
      // A DataSize of 25 still gives the narrow column of 75, while 26 gives 150.
      C.SetWidth(Field.DataSize() <= 25 ? 75 : 150);
      break;
    case ftInteger:
    case ftAutoInc:
      if (Name == u"ID") {
        // Identities are counted in the footers, as their sum would mean nothing.
        C.SetFooter(skCount);
        C.SetGroupFooter(skCount);
        C.SetWidth(55);
        C.SetContentStyle(FGridStyles->IDColumn);
      }
      if (Name == u"ColourID" || Name == u"Color" || Name == u"ColorID") {
        C.SetWidth(55);
        C.SetContentStyle(FGridStyles->ColorColumn);
        // The column is hidden because its value serves to colour the row. Its name is kept for
        // the row-drawing handler and the view menu; if several such fields exist, the last one is
        // used.
        C.SetVisible(false);
        FColorColumnName = Name;
      }
      break;
    case ftFloat:
      C.SetFooter(skSum, Settings.GUINumberFormat);
      C.SetGroupFooter(skSum, Settings.GUINumberFormat);
      C.SetContentStyle(FGridStyles->FloatColumn);
      C.SetDisplayFormat(Settings.GUINumberFormat);
      break;
    case ftBCD:
      C.SetFooter(skSum, Settings.GUICurrencyFormat);
      C.SetGroupFooter(skSum, Settings.GUICurrencyFormat);
      C.SetContentStyle(FGridStyles->MoneyColumn);
      C.SetDisplayFormat(Settings.GUICurrencyFormat);
      break;
    case ftDateTime:
      C.SetWidth(85);
      break;
    case ftMemo:
    case ftWideMemo:
      C.SetWidth(200);
      C.SetBestFitMaxWidth(200);
      C.SetContentStyle(IsSQLScriptField(Name) ? FGridStyles->SQLColumn : FGridStyles->MemoColumn);
      break;
    case ftGuid:
      C.SetVisible(false);
      break;
    case ftTimeStamp:
      C.SetWidth(135);
      break;
    default:
      break;
  }
}

void TfwDataGrid::SetRowColoring(bool Value) {
  FRowColoring = Value;
  FGrid->Invalidate();
}

void TfwDataGrid::CreateGridView() {
  TGridTableView& V = View();
  V.SetIncSearch(true);
  V.SetShowFooter(true);
  V.SetShowGroupFooters(true);
  TGridViewStyles S;
  S.Header = FGridStyles->Header;
  S.Footer = FGridStyles->Footer;
  S.Content = FGridStyles->RowContent;
  S.Selection = FGridStyles->Selection;
  S.GroupHeader = FGridStyles->GroupHeader;
  S.GroupFooter = FGridStyles->GroupFooter;
  V.SetStyles(S);
  FGrid->SetShowNavigator(true);
  FGrid->OnDblClick = [this](TObject* Sender) { CellDblClick(Sender); };
  // The grid takes Enter as it goes down, so the record opens on the press.
  FGrid->OnKeyDown = [this](TObject* Sender, uint16_t& Key, TShiftState Shift) { ViewKeyUp(Sender, Key, Shift); };
  V.OnCustomDrawRow = [this](TGridTableView& View, int32_t, const std::vector<Variant>& Values, TColor& Brush) {
    if (!FRowColoring || FColorColumnName.empty()) return;
    TGridColumn* C = View.ColumnByField(FColorColumnName);
    // A missing column and one standing first (index 0) both leave the rows uncoloured.
    if (C == nullptr || C->Index() <= 0) return;
    // Values are in the view's column order.
    const Variant& Value = Values[static_cast<size_t>(C->Index())];
    if (Value.VarType() == vtNull || Value.VarType() == vtEmpty) return;
    const int32_t State = static_cast<int32_t>(VarToInt64(Value));
    // A value of 0 or below keeps the normal brush; 3, for example, asks for the framework's
    // colour number 3.
    if (State > 0) Brush = FrameworkFunctions()->FrameworkColor(State);
  };
}

// ---- Rows ----

std::u16string TfwDataGrid::GetTableName() {
  TDataSet* D = DataSet();
  if (D != nullptr && D->Active() && !D->IsEmpty()) {
    // A row can name its own table. Both fields are tried without stopping at the first, so a
    // valid LinkTable wins over TableName. A name counts only if that table exists, and it is kept
    // in FTableName, where it stays for later rows that name none.
    for (std::u16string_view Name : {u"TableName", u"LinkTable"})
      if (TField* F = D->FindField(Name); F != nullptr && !F->IsNull()) {
        const std::u16string Table = F->AsString();
        if (!Table.empty() && DBObject()->TableExists(Table)) FTableName = Table;
      }
  }
  return FTableName;
}

void TfwDataGrid::SetTableName(const std::u16string& Value) {
  if (Value != FTableName) FTableName = Value;
}

int32_t TfwDataGrid::GetID() {
  TDataSet* D = DataSet();
  // -1 covers a closed or missing data set, a result without an ID field and a null ID. Callers
  // test for values below 1.
  if (D == nullptr || !D->Active()) return -1;
  TField* F = D->FindField(u"ID");
  return F != nullptr && !F->IsNull() ? F->AsInteger() : -1;
}

void TfwDataGrid::SetID(int32_t Value) {
  // The value is kept even when no row carries it; the data set is moved only when it is open and
  // has an ID field.
  FID = Value;
  TDataSet* D = DataSet();
  if (D != nullptr && D->Active() && D->FindField(u"ID") != nullptr)
    D->Locate(u"ID", {Variant::FromInteger(Value)}, {});
}

std::u16string TfwDataGrid::IDs() const {
  const TGridTableView& V = View();
  std::u16string Result;
  // The first column is taken as the identity, whatever field it shows. Three selected rows with
  // 4, 7 and 9 there give "4, 7, 9".
  if (V.ColumnCount() == 0) return Result;
  for (const TBookmark& B : V.SelectedBookmarks()) {
    const int32_t R = V.FindRecord(B);
    // A bookmark whose row is not found in the view is skipped, so the result may hold fewer
    // entries than the selection.
    if (R < 0) continue;
    if (!Result.empty()) Result += u", ";
    Result += VarToStr(V.Value(R, *V.Columns(0)));
  }
  return Result;
}

std::u16string TfwDataGrid::Selected() const {
  const TGridTableView& V = View();
  std::u16string Result;
  for (const TBookmark& B : V.SelectedBookmarks()) {
    const int32_t R = V.FindRecord(B);
    if (R < 0) continue;
    // Hidden columns are included. A row with the values 4 and Open becomes "4, Open" followed by
    // a line break, also after the last row.
    for (int32_t I = 0; I < V.ColumnCount(); ++I) {
      if (I > 0) Result += u", ";
      Result += VarToStr(V.Value(R, *V.Columns(I)));
    }
    Result += u"\r\n";
  }
  return Result;
}

void TfwDataGrid::ShowLinkedObject(TObject*) {
  TDataSet* D = DataSet();
  if (D == nullptr || !D->Active()) return;
  TField* IDField = D->FindField(u"ID");
  // A row that names a resource runs it and goes no further, even if it also has a table and an
  // identity. Without an ID field the resource gets 0.
  if (TField* R = D->FindField(u"ResourceName"); R != nullptr && !R->AsString().empty()) {
    if (!FrameworkServices().ExecuteResource(R->AsString(), IDField != nullptr ? IDField->AsInteger() : 0))
      ShowTimedMessage(FormatValues(u"No resource is named %s.", R->AsString()));
    return;
  }
  const int32_t Row = GetID();
  const std::u16string Table = GetTableName();
  if (IDField == nullptr || Row < 1 || Table.empty()) {
    ShowTimedMessage(SNoRecordInGrid);
    return;
  }
  // The window is tried only when a business object exists for the table; either failure ends in
  // the same message.
  if (!FrameworkServices().BusObjExists(Table) || !FrameworkServices().OpenRecordFloating(Table, Row))
    ShowTimedMessage(FormatValues(u"No business object opens the records of %s.", Table));
}

void TfwDataGrid::CellDblClick(TObject* Sender) {
  // A handler set by the holder replaces the whole default behaviour, the memo window included.
  if (OnGridDblClick) {
    OnGridDblClick(Sender);
    return;
  }
  TDataSet* D = DataSet();
  TGridColumn* Column = View().FocusedColumn();
  // The caption serves as the field name, which works because TypeColumn sets both alike. A column
  // given another caption in OnCustomiseColumns may find no field, and the double click then opens
  // the record instead.
  TField* F = D != nullptr && Column != nullptr ? D->FindField(Column->Caption()) : nullptr;
  if (F != nullptr && (F->DataType() == ftMemo || F->DataType() == ftBlob)) {
    // There is one memo window at a time; the former one is freed before its successor is made.
    if (FMemoWindow != nullptr) FMemoWindow->Free();
    FMemoWindow = Application().CreateForm<TForm>();
    // The window can also go by itself. The notice clears FMemoWindow, which would otherwise be
    // freed a second time at the next double click.
    FMemoWindow->FreeNotification(this);
    FMemoWindow->SetCaption(F->FieldName());
    FMemoWindow->SetBounds(100, 100, 600, 400);
    auto* Memo = Make<TDBMemo>(FMemoWindow);
    Memo->SetName(u"Memo");
    Memo->SetParent(FMemoWindow);
    Memo->SetAlign(alClient);
    // Bound to the grid's own data source, so the memo follows the current row while its window
    // stays open.
    Memo->SetDataSource(DS());
    Memo->SetDataField(F->FieldName());
    Memo->SetReadOnly(true);
    FMemoWindow->Show();
    return;
  }
  ShowLinkedObject(Sender);
}

void TfwDataGrid::ViewKeyUp(TObject* Sender, uint16_t& Key, TShiftState) {
  // Enter does nothing while no table name is known, so a row that has just a ResourceName opens
  // by double click but not by key.
  if (Key == VK_RETURN && !GetTableName().empty()) ShowLinkedObject(Sender);
}

// ---- Layout ----

void TfwDataGrid::SetIniName(const std::u16string& Value) {
  FIniName = Value;
  FGrid->SetName(Value + u"Grid");
}

void TfwDataGrid::SetIniTableName(const std::u16string& Value) {
  FIniTableName = Value;
  if (Value == u"ConfigurationSettings") AddSaveSettingsItem();
}

void TfwDataGrid::SetSaveID(int32_t Value) {
  FSaveID = Value;
  AddSaveSettingsItem();
}

void TfwDataGrid::AddSaveSettingsItem() {
  // SetSaveID and SetIniTableName may both come here, and more than once. The caption test keeps
  // the spacer and the item single.
  if (FOptionsMenu->ItemByCaption(u"Save Settings") != nullptr) return;
  FOptionsMenu->AddSpacer();
  FOptionsMenu->AddItem(u"Save Settings", [this](TObject* S) { SaveViewClick(S); },
                        u"Save the look and feel of the grid as it is at present", 60, true);
}

void TfwDataGrid::LoadSettings() {
  // With neither a row to save in nor a table name there is no place for a layout, and the default
  // columns stay.
  if (FSaveID <= 0 && FIniTableName.empty()) return;
  switch (GridLayoutPlace(FSaveID, FIniTableName)) {
    case glpTableRow:
      FIni->LoadFromTable(FSaveID, ObjectProperties, FIniTableName);
      break;
    case glpUserSettings:
      // Emptied first, so that an earlier layout does not linger when the settings hold none for
      // this grid.
      FIni->SetAsString({});
      FIni->LoadFromConfigSettings(FIniName, GridSettingsKey, true);
      break;
    case glpNone:
      break;
  }
  // True when SettingsString is blank, so that the text comes from FIni. A layout handed over in
  // SettingsString takes precedence, and if it fails to apply, the stored one is not erased for
  // it.
  const bool Stored = Trim(SettingsString).empty();
  const std::u16string Text = Stored ? FIni->AsString() : SettingsString;
  if (Trim(Text).empty()) return;
  try {
    // A text without our marker is a foreign one: it gives the default columns and stays stored.
    View().LoadArrangement(Text);
  } catch (const std::exception& E) {
    DebugTrace(u"Grid layout of %s not applied: %s", FIniName, fwErrorText(E));
    // A stored text that raises would raise again whenever the columns are built, so it is
    // replaced by an empty one.
    if (Stored) ClearStoredLayout();
  }
}

void TfwDataGrid::ClearStoredLayout() {
  FIni->SetAsString({});
  switch (GridLayoutPlace(FSaveID, FIniTableName)) {
    case glpTableRow:
      FIni->SaveToTable(FSaveID, ObjectProperties, FIniTableName);
      break;
    case glpUserSettings:
      FIni->SaveToConfigSettings(FIniName, GridSettingsKey, true);
      break;
    case glpNone:
      break;
  }
}

void TfwDataGrid::SaveSettings() {
  if (FSaveID <= 0 && FIniTableName.empty()) return;
  // Kept so that FIni can go back to the former text when saving fails; otherwise it would hold a
  // layout that was not stored.
  const std::u16string Before = FIni->AsString();
  FIni->SetAsString(View().SaveArrangement());
  try {
    switch (GridLayoutPlace(FSaveID, FIniTableName)) {
      case glpTableRow:
        FIni->SaveToTable(FSaveID, ObjectProperties, FIniTableName);
        break;
      case glpUserSettings:
        FIni->SaveToConfigSettings(FIniName, GridSettingsKey, true);
        break;
      case glpNone:
        break;
    }
  } catch (const std::exception& E) {
    FIni->SetAsString(Before);
    ShowTimedMessage(u"The grid's settings were not saved: " + fwErrorText(E));
    return;
  }
  ShowTimedMessage(u"Done");
}

void TfwDataGrid::SaveViewClick(TObject*) { SaveSettings(); }

void TfwDataGrid::SetGridCaption(const std::u16string& Value) {
  FCaption = Value;
  FGrid->SetShowNavigator(true);
  FGrid->SetInfoMask(Value + u" [RecordIndex] of [RecordCount]");
}

// ---- Menus ----

void TfwDataGrid::CreateMenus() {
  TfwPopupMenu& O = *FOptionsMenu;
  O.AddItem(u"Print Grid", [this](TObject* S) { Print(S); }, {}, 26, true);
  O.AddSpacer();
  O.AddItem(u"Export Grid to Excel", [this](TObject* S) { ExportToExcel(S); }, {}, 377, true);
  O.AddItem(u"Expand/Collapse", [this](TObject*) {
    if (FExpanded) View().FullCollapse(); else View().FullExpand();
    // The view menu has an item of the same name that uses this flag too, so the two take turns:
    // expanding from one and clicking the other collapses.
    FExpanded = !FExpanded;
  }, {}, 142, true);
  TMenuItem* Footers = O.AddItem(u"Show/Hide Footers", [this](TObject* S) {
    View().SetShowFooter(!View().ShowFooter());
    View().SetShowGroupFooters(!View().ShowGroupFooters());
    ToggleItem(S, View().ShowGroupFooters());
  }, {}, -1, true);
  // CreateGridView has already switched the footers on, so the mark starts set to match.
  Footers->SetChecked(true);
  O.AddItem(u"Word Wrap", [this](TObject* S) {
    View().SetCellAutoHeight(!View().CellAutoHeight());
    ToggleItem(S, View().CellAutoHeight());
  }, {}, -1, true);
  TMenuItem* GroupPanel = O.AddItem(u"Show/Hide Group Panel", [this](TObject* S) {
    FGrid->SetShowGroupBox(!FGrid->ShowGroupBox());
    ToggleItem(S, FGrid->ShowGroupBox());
  }, {}, -1, true);
  GroupPanel->SetChecked(true);
  O.AddItem(u"Auto Width Columns", [this](TObject* S) {
    View().SetColumnAutoWidth(!View().ColumnAutoWidth());
    ToggleItem(S, View().ColumnAutoWidth());
  }, {}, -1, true);
  TMenuItem* Navigator = O.AddItem(u"Show/Hide Navigator", [this](TObject* S) {
    FGrid->SetShowNavigator(!FGrid->ShowNavigator());
    ToggleItem(S, FGrid->ShowNavigator());
  }, {}, -1, true);
  Navigator->SetChecked(true);
  O.AddSpacer();
  FVisibleColumns = O.AddItem(u"Visible Columns", {}, {}, 34, true);
  O.AddSpacer();
  O.AddItem(u"Pick Font", [this](TObject* S) { PickFontClick(S); }, {}, 342, true);
  O.AddItem(u"Grid Settings", [this](TObject* S) { FGridStyles->OpenSettingsFormAndSave(S); }, {}, 290, true);
  // The column list is made when the menu opens, because the columns may have changed with the
  // statement or been hidden elsewhere since.
  O.OnPopup = [this](TObject*) { BuildVisibleColumns(); };
  kvr::SetPopupMenu(this, FOptionsMenu);

  FViewMenu = Make<TfwPopupMenu>(this);
  FViewMenu->OnPopup = [this](TObject*) { BuildViewMenu(); };
  FPrintMenu = Make<TfwPopupMenu>(this);
  TfwPopupMenu& P = *FPrintMenu;
  P.AddItem(u"&Preview Grid Printing", [this](TObject* S) { Print(S); },
            u"Show Preview window to Print selected records in the data Grid", 26, true);
  P.AddSpacer();
  P.AddItem(u"Export to Excel", [this](TObject* S) { ExportToExcel(S); },
            u"Export data in the Grid1 to Microsoft Excel for further analysis", 377, true);
  P.AddItem(u"Export to Webpage", [this](TObject* S) { ExportToHTML(S); },
            u"Export selected data in the Grid to an HTML / Webpage file on disk", 183, true);
  P.AddItem(u"Export to Acrobat PDF", [this](TObject* S) { ExportToPDF(S); },
            u"Export selected data in the Grid to a PDF file on disk", 154, true);
  P.AddItem(u"Export to CSV File", [this](TObject* S) { ExportToCSV(S); },
            u"Export selected data in the Grid to a CSV file on disk", 370, true);
  P.AddSpacer();

  FToolbar->AddDropButton(u"Print Grid / Export", 26, FPrintMenu, u"Options to print and export this data");
  FToolbar->AddDropButton(u"&View", 34, FViewMenu, u"Select visible columns and rows, and group data");
  FToolbar->AddDropButton(u"&Options", 54, FOptionsMenu, u"Change the view-settings of this window");
  FToolbar->AddButton(u"Re&fresh", 48, [this](TObject*) { RefreshData(); }, u"Refresh the data in the grid");
}

void TfwDataGrid::ToggleItem(TObject* Sender, bool Now) {
  if (auto* Item = dynamic_cast<TMenuItem*>(Sender)) Item->SetChecked(Now);
}

void TfwDataGrid::ColumnItemClick(TObject* Sender) {
  auto* Item = dynamic_cast<TMenuItem*>(Sender);
  if (Item == nullptr) return;
  TGridTableView& V = View();
  for (int32_t I = 0; I < V.ColumnCount(); ++I) {
    TGridColumn* C = V.Columns(I);
    if (C->Caption() != Item->Caption()) continue;
    // The first column cannot be hidden from the menus, and its check mark stays as it was. The
    // search ends at the first column with the item's caption, so of two columns with equal
    // captions the earlier one is switched.
    if (C->Index() > 0) {
      C->SetVisible(!Item->Checked());
      Item->SetChecked(C->Visible());
    }
    return;
  }
}

// The old items are freed from the front until none is left, as freeing one shortens the list. An
// index counting upwards would skip items.
void TfwDataGrid::BuildVisibleColumns() {
  while (FVisibleColumns->Count() > 0) FVisibleColumns->Items(0)->Free();
  TGridTableView& V = View();
  for (int32_t I = 0; I < V.ColumnCount(); ++I) {
    TGridColumn* C = V.Columns(I);
    auto* Item = Make<TMenuItem>(FVisibleColumns);
    Item->SetCaption(C->Caption());
    Item->SetChecked(C->Visible());
    Item->SetTag(C->Index());
    Item->SetHint(u"Show/hide column: " + C->Caption());
    Item->OnClick = [this](TObject* S) { ColumnItemClick(S); };
    FVisibleColumns->Add(Item);
  }
}

// Rebuilt from nothing at every popup, so that its marks show the present state. The colouring
// item appears only when TypeColumn has found a colour field.
void TfwDataGrid::BuildViewMenu() {
  TfwPopupMenu& M = *FViewMenu;
  while (M.Items().Count() > 0) M.Items().Items(0)->Free();
  M.AddItem(u"Copy Selected", [this](TObject*) { Clipboard().SetAsText(Selected()); }, {}, 12, true);
  M.AddSpacer();
  M.AddItem(u"Expand/Collapse", [this](TObject*) {
    if (FExpanded) View().FullCollapse(); else View().FullExpand();
    FExpanded = !FExpanded;
  }, {}, 142, true);
  M.AddItem(u"Filter Data", [this](TObject*) {
    if (TDataSet* D = DataSet()) FilterData(*D);
  }, {}, 181, true);
  M.AddItem(u"Cancel Filter", [this](TObject*) {
    if (TDataSet* D = DataSet()) {
      // Clears the text as well as the switch, so that turning filtering on later does not bring
      // the old condition back.
      D->SetFilterText({});
      D->SetFiltered(false);
    }
  }, {}, -1, true);
  M.AddSpacer();
  if (!FColorColumnName.empty()) {
    TMenuItem* Coloring = M.AddItem(ColoringCaption, [this](TObject* S) {
      SetRowColoring(!FRowColoring);
      ToggleItem(S, FRowColoring);
    }, {}, 148, true);
    Coloring->SetChecked(FRowColoring);
    M.AddSpacer();
  }
  TGridTableView& V = View();
  for (int32_t I = 0; I < V.ColumnCount(); ++I) {
    TGridColumn* C = V.Columns(I);
    TMenuItem* Item = M.AddItem(C->Caption(), [this](TObject* S) { ColumnItemClick(S); },
                                u"Show/hide column: " + C->Caption(), -1, true);
    Item->SetChecked(C->Visible());
    Item->SetTag(C->Index());
  }
}

void TfwDataGrid::PickFontClick(TObject*) {
  FGridStyles->SetFont(GlobalDialogs()->GetFont(FGridStyles->Font()));
  FGridStyles->SaveSettings();
}

void TfwDataGrid::AddReport(const std::u16string& aReportName, int32_t aID) {
  TMenuItem* Item = FPrintMenu->AddItem(aReportName, [this, aID](TObject*) {
    // Table and row are read at the click, not when the report is added. A query without an ID
    // field gives 0, an ID that cannot be read gives -1.
    const int32_t Row = FQ != nullptr && FQ->FindField(u"ID") != nullptr ? GetID() : 0;
    FrameworkServices().ExecuteReport(aID, FTableName, Row);
  }, {}, 70, true);
  Item->SetTag(aID);
}

// ---- Print and export ----

void TfwDataGrid::Print(TObject*) {
  TGridPrinter Printer(View());
  Printer.SetOrientation(poLandscape);
  Printer.Preview();
}

void TfwDataGrid::ExportToPDF(TObject*) {
  const std::u16string FileName = GlobalDialogs()->GetSaveFileName(u"pdf", u"DataExport", u"PDF Files|*.pdf");
  // An empty name means that nothing was chosen, and the export ends without a message. The web
  // page and CSV exports do the same.
  if (FileName.empty()) return;
  TGridPrinter Printer(View());
  Printer.SetOrientation(poLandscape);
  Printer.Pdf(FileName);
}

void TfwDataGrid::ExportToExcel(TObject*) {
  // This picks one of two routes. Most profiles are asked whether to keep the formulas, and the
  // export then ends without a message. For ppZTSys a dialog asks for a start position, success is
  // reported and the file may be opened. Failures of both are reported below.
  const bool Formulas = FrameworkServices().ProgramProfile() != ppZTSys;
  FXLSaveFileName = Formulas ? GlobalDialogs()->GetSaveFileName(u"xlsx", u"DataExport", u"Excel Files|*.xlsx")
                             : GlobalDialogs()->GetSaveFileName(u"xlsx", u"ExcelDataExport", u"Excel Files|*.xlsx");
  if (FXLSaveFileName.empty()) {
    ShowTimedMessage(u"No file name selected, operation cancelled.");
    return;
  }
  try {
    if (Formulas) {
      const bool Keep = GlobalDialogs()->SimpleCheck(u"Preserve \"SUM\" Formulas in resulting Excel File?");
      WriteWholeFile(FXLSaveFileName, GridToXlsx(View(), 1, 0, {}, Keep ? xfFormulas : xfValues));
      return;
    }
    int32_t Row = 1, Col = 0;
    auto* Options = Make<TfwSpreadSheetOptions>(this);
    Options->ShowModal();
    // Both numbers are taken as soon as one is above 0: 3 and 0 give row 3 and column 0. Two zeros
    // keep the defaults, row 1 and column 0.
    if (Options->RowCount() > 0 || Options->ColumnCount() > 0) {
      Row = Options->RowCount();
      Col = Options->ColumnCount();
    }
    Options->Free();
    WriteWholeFile(FXLSaveFileName, GridToXlsx(View(), Row, Col));
  } catch (const std::exception& E) {
    ShowTimedMessage(u"The export was not written: " + fwErrorText(E));
    return;
  }
  ShowTimedMessage(u"Done");
  if (GlobalDialogs()->SimpleCheck(u"Open the resulting file?")) ShellOpen(FXLSaveFileName);
}

void TfwDataGrid::ExportToCSV(TObject*) {
  const std::u16string FileName = GlobalDialogs()->GetSaveFileName(u"csv", u"CSVExport", u"CSV Files|*.csv");
  if (FileName.empty() || FQ == nullptr) return;
  // The rows come from the query and not from the view, unlike the other exports, so the
  // arrangement of the columns plays no part. Failure is told by the result here, not by an
  // exception.
  if (!FQ->SaveToCSVFile(FileName, true)) ShowTimedMessage(u"The export was not written: " + FileName);
}

void TfwDataGrid::ExportToHTML(TObject*) {
  const std::u16string FileName = GlobalDialogs()->GetSaveFileName(u"html", u"DataExport", u"Web Page Files|*.html");
  if (FileName.empty()) return;
  try {
    // WriteWholeFile raises when the file cannot be written, so the catch below also covers a bad
    // path or a full disk.
    WriteWholeFile(FileName, GridToHtml(View()));
  } catch (const std::exception& E) {
    ShowTimedMessage(u"The export was not written: " + fwErrorText(E));
  }
}

}  // namespace kvr
