// The resources tree window, its tree form base and the picture-and-description panel.
#include "framework/shell/fwresourcestree.h"

#include "framework/controls/fwdbimages.h"
#include "framework/controls/fwpopupmenus.h"
#include "framework/controls/fwsqlfedtree.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwguiblocks.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/shell/fwresources.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlformat.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/html/uihtmlpanel.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uimenus.h"
#include "platform/ui/uiprint.h"

#include <exception>

namespace kvr {

namespace {

// The check is "greater than", so level 50 itself may not edit and level 51 is the first that may.
constexpr int32_t ResTreeEditLevel = 50;
// Used both when the panel is made and as the fallback when no height is stored, so the two cannot
// drift apart.
constexpr int32_t ResTreeDefaultPanelHeight = 250;
constexpr int32_t ResTreeSplitterWidth = 6;
constexpr std::u16string_view ResTreeResourcesTable = u"Resources";

// The image number of a component name, as SQL over the column C.Name.
constexpr std::u16string_view ResTreeComponentImage =
    u"CASE C.Name WHEN 'Grid' THEN 31 WHEN 'Cube' THEN 42 WHEN 'Chart' THEN 40 WHEN 'PDF' THEN 143 "
    u"WHEN 'Report' THEN 29 WHEN 'Treeview' THEN 48 WHEN 'Kanban Board' THEN 145 WHEN 'Dataviewer' THEN 33 "
    u"ELSE 135 END";

// The business object currently editing Resources, when its window shows.
TfwBusinessObject* ResTreeVisibleResourcesBO() {
  // A hidden Resources object counts as none, so callers that get nullptr turn to the tree's own
  // node instead.
  if (!BusObjListExists()) return nullptr;
  TfwBusinessObject* BO = BusObjByName(ResTreeResourcesTable);
  return BO != nullptr && BO->Visible() ? BO : nullptr;
}

}  // namespace

// Returns a view, so the text behind it must outlive the call; the function-local static does
// that, where an ordinary local string would leave the view dangling.
std::u16string_view fwPhotoPanelStyleSheet() {
  static const std::u16string Sheet =
      u"<style type=\"text/css\">body {font-family: Calibri; background-color: #D3EED3; line-height: 120%; "
      u"font-size: 14px; margin: 4px; padding: 2px;} h1 {font-size: 24px; font-weight: bold; margin-top: 10px;} "
      u"h2 {font-size: 20px; font-weight: bold; margin-top: 4px;}</style>";
  return Sheet;
}

// Rows of the tree. Keys place a node under its parent:
//   location                          ""                          -> <location>
//   business object under a location  <location>                  -> "xx" <table> <location>
//   component under a business object "xx" <table> <location>    -> "xxx" <table> <location> <component>
//   resource under that component     "xxx" ...                   -> "xxxx" <identity>
//   component under a location        <location>                  -> "x" <location> <component>
//   resource under that component     "x" <location> <component>  -> "xxxx" <identity>
// A resource has no table when its LinkTable is NULL or empty; an unknown component is "-unknown-".
std::u16string ResourcesTreeSQL() {
  // Outer joins keep resources whose location or component has no Types row; inner joins would
  // drop them from the tree.
  const std::u16string From =
      u"FROM Resources R LEFT OUTER JOIN Types L ON L.ID = R.LocationID "
      u"LEFT OUTER JOIN Types C ON C.ID = R.ComponentID ";
  // A NULL in a "||" chain makes the whole text NULL, which would destroy the node keys built
  // below, so both names get a substitute first.
  const std::u16string Loc = u"COALESCE(L.Name, '')";
  const std::u16string Comp = u"COALESCE(C.Name, '-unknown-')";
  // This condition and the next split the rows between them, NULL counting as empty, so each
  // resource gets its leaf from exactly one of the two branches.
  const std::u16string Linked = u"WHERE COALESCE(R.LinkTable, '') <> '' ";
  const std::u16string Unlinked = u"WHERE COALESCE(R.LinkTable, '') = '' ";
  const std::u16string Image(ResTreeComponentImage);
  // The name alone when there is no description; otherwise the name, ": ", up to 30 characters of
  // the description and "...".
  const std::u16string ResTitle =
      u"R.Name || CASE WHEN COALESCE(R.Description, '') = '' THEN '' ELSE ': ' || "
      u"SUBSTRING(R.Description FROM 1 FOR 30) || '...' END";
  // LinkTable here is the constant 'Resources', not the resource's own link table: the leaf stands
  // for a row of Resources, with R.ID as its identity.
  const std::u16string ResCols = u", FALSE AS ReadOnly, R.ID AS ID, 'Resources' AS LinkTable, -1 AS StateID ";
  // Ends before the StateID value because each grouping SELECT adds its own: -1, the business
  // object's icon or the component's image. The identity -1 is what tells the form that a node is
  // no resource.
  const std::u16string NodeCols = u", TRUE AS ReadOnly, -1 AS ID, '' AS LinkTable, ";
  // Every SELECT must give the same seven columns in the same order, as the UNION takes the names
  // from the first. For resource 7, location "Entity", table "People", component "Grid", the path
  // is "" to "Entity", to "xxPeopleEntity", to "xxxPeopleEntityGrid", to "xxxx7". A parent key
  // must be spelled exactly like the position key one level up, or the branch hangs loose.
  // DISTINCT and UNION fold the grouping rows of many resources into one node.
  return u"SELECT DISTINCT '' AS ParentID, " + Loc + u" AS PositionID, " + Loc + u" AS Title" + NodeCols +
         u"-1 AS StateID " + From + u"\r"
         u"UNION SELECT DISTINCT " + Loc + u", 'xx' || R.LinkTable || " + Loc + u", R.LinkTable" + NodeCols +
         u"COALESCE(B.Icon, -1) " + From + u"LEFT OUTER JOIN BusinessObjects B ON B.Name = R.LinkTable " +
         Linked + u"\r"
         u"UNION SELECT DISTINCT 'xx' || R.LinkTable || " + Loc + u", 'xxx' || R.LinkTable || " + Loc + u" || " +
         Comp + u", " + Comp + NodeCols + Image + u" " + From + Linked + u"\r"
         u"UNION SELECT 'xxx' || R.LinkTable || " + Loc + u" || " + Comp + u", 'xxxx' || CAST(R.ID AS VARCHAR(20)), " +
         ResTitle + ResCols + From + Linked + u"\r"
         u"UNION SELECT DISTINCT " + Loc + u", 'x' || " + Loc + u" || " + Comp + u", " + Comp + NodeCols + Image +
         u" " + From + Unlinked + u"\r"
         u"UNION SELECT 'x' || " + Loc + u" || " + Comp + u", 'xxxx' || CAST(R.ID AS VARCHAR(20)), " + ResTitle +
         ResCols + From + Unlinked + u"\r"
         u"ORDER BY 1, 2, 3";
}

// Builds the whole description as one HTML text in one column. Optional parts become an empty text
// instead of NULL, since one NULL would blank the entire memo. The "%d" is filled by
// TfwPhotoDescriptionPanel::Execute, and its percent sign also keeps SetSQLStr from running the
// statement on assignment.
std::u16string ResourceDescriptionSQL() {
  return u"SELECT '<h2>' || R.Name || '</h2><hr>' || "
         u"CASE WHEN L.Name IS NOT NULL AND C.Name IS NOT NULL THEN '<p>' || L.Name || ' ' || C.Name ELSE '<p>' END || "
         u"CASE WHEN COALESCE(R.LinkTable, '') <> '' THEN ' Linked to Entity: <b>' || R.LinkTable || '</b>' ELSE '' "
         u"END || '</p>' || "
         u"CASE WHEN COALESCE(R.Description, '') <> '' THEN '<p>' || R.Description || '</p>' ELSE '' END || "
         u"CASE WHEN P.FullName IS NULL OR P.FullName = 'zzz/' THEN '' ELSE '<p>Written by: ' || P.FullName || "
         u"'</p>' END || "
         u"CASE WHEN COALESCE(R.SQLStr, '') <> '' THEN '<p>This record has SQL</p>' ELSE '<p>No SQL for this "
         u"record</p>' END AS Memo "
         u"FROM Resources R LEFT OUTER JOIN Types L ON L.ID = R.LocationID "
         u"LEFT OUTER JOIN Types C ON C.ID = R.ComponentID LEFT OUTER JOIN People P ON P.ID = R.AuthorID "
         u"WHERE R.ID = %d";
}

// ---- TfwPhotoDescriptionPanel ----

TfwPhotoDescriptionPanel::TfwPhotoDescriptionPanel(TComponent* aOwner, const std::u16string& aPictureField,
                                                   const std::u16string& aMemoField, TAlign aAlign, int32_t aSize)
    : TPanel(aOwner) {
  // Gives nullptr for an owner that is not a windowed control; the panel and its splitter both
  // need this host as parent.
  TWinControl* Host = dynamic_cast<TWinControl*>(aOwner);
  SetParent(Host);
  TSizeConstraints Limits;
  Limits.MinHeight = 10;
  Limits.MinWidth = 30;
  SetConstraints(Limits);
  SetAlign(aAlign);
  if (aAlign == alTop || aAlign == alBottom) {
    SetHeight(aSize);
  } else {
    SetWidth(aSize);
  }
  // A client-aligned panel has no edge to drag, so Splitter stays nullptr there and ShowHide must
  // test for it.
  if (aAlign != alClient) {
    Splitter = Make<TfwSplitter>(aOwner, aAlign);
    Splitter->SetParent(Host);
  }
  SetBevelOuter(bvNone);
  // The picture docks left and the viewer, aligned to the client area, takes the width that
  // remains.
  DBImage = Make<TfwDBImageWithSplitter>(this, aPictureField, alLeft, true);
  if (DBImage->HolderPanel != nullptr) DBImage->HolderPanel->SetWidth(150);
  // The picture's splitter is made across the top before it turns left, keeping the full width.
  if (DBImage->Splitter != nullptr) DBImage->Splitter->SetWidth(ResTreeSplitterWidth);
  Viewer = Make<THtmlPanel>(this);
  Viewer->SetName(u"PhotoPanel");
  Viewer->SetParent(this);
  Viewer->SetAlign(alClient);
  Viewer->SetStyleSheet(std::u16string(fwPhotoPanelStyleSheet()));
  // Must match a column of the statement given to SetSQLStr; when it does not, Execute shows an
  // empty description.
  MemoFieldName = aMemoField;
}

void TfwPhotoDescriptionPanel::Execute(int32_t aID) {
  if (aID == FID) return;
  // Recorded before the statement is checked, so calling again with the same identity repeats
  // neither the message nor the query.
  FID = aID;
  if (Trim(FSQLStr).empty()) {
    ShowTimedMessage(u"No SQL Script provided, cannot execute");
    return;
  }
  TfwQuery* Q = ExecQ();
  // The identity replaces the placeholder: with aID 7 the resource statement ends in "WHERE R.ID =
  // 7".
  Q->RefreshData(FormatValues(FSQLStr, aID));
  // Stays empty when there is no row or no such column, so the viewer is blanked and does not keep
  // the text of the previous record.
  std::u16string Memo;
  if (Q->Active() && !Q->Eof()) {
    TField* F = Q->FindField(MemoFieldName);
    if (F != nullptr) Memo = F->AsString();
  }
  // The memo goes in as markup, not as plain text, because the statement builds its own tags.
  Viewer->SetContent(u"<html><body>" + Memo + u"</body></html>");
  DBImage->Execute(aID);
}

void TfwPhotoDescriptionPanel::Clear() {
  DBImage->ClearImage();
  DBImage->ID = 0;
  Viewer->SetContent(u"");
  // Otherwise returning to the record shown last would leave the panel empty.
  FID = 0;
}

void TfwPhotoDescriptionPanel::ShowHide() {
  SetVisible(!Visible());
  // A client-aligned panel has no splitter to follow it.
  if (Splitter == nullptr) return;
  // Visible() is read again after the toggle, so the splitter takes the panel's new state.
  Splitter->SetVisible(Visible());
  Splitter->SetTop(300);
}

// A statement with a placeholder waits for Execute to supply an identity. FID is not reset here,
// so showing the current record again under a new statement needs Clear first.
void TfwPhotoDescriptionPanel::SetSQLStr(const std::u16string& Value) {
  FSQLStr = Value;
  if (Value.find(u'%') == std::u16string::npos) Execute(0);
}

// ---- TfwTreeForm ----

TfwTreeForm::TfwTreeForm(TComponent* AOwner, std::u16string_view aIniName) : TfwForm(AOwner, aIniName) {
  Tree = Make<TfwVirtualTree>(this, Name() + u"Tree");
  Tree->SetParent(this);
  Tree->SetAlign(alClient);
  Tree->SetMultiSelect(true);
  // The tree brings its own toolbar, which carries the buttons of this window.
  if (MainToolbar != nullptr) MainToolbar->SetVisible(false);
  // Kept in a member so that a derived form can remove it, as TfwResourcesTreeForm does.
  tbCancel = Tree->ToolBar->AddButton(u"C&ancel", 8, [this](TObject*) { SetModalResult(mrCancel); },
                                      u"Cancel operation, close form");
  // Goes through the virtual tbCloseClick, so an override in a derived form runs as well.
  Tree->ToolBar->AddButton(u"&Close", 0, [this](TObject* S) { tbCloseClick(S); }, u"");
}

void TfwTreeForm::tbCloseClick(TObject* Sender) {
  // Set before the base form closes, so that a modal caller finds mrOk as the result.
  SetModalResult(mrOk);
  TfwForm::tbCloseClick(Sender);
}

// ---- TfwResourcesTreeForm ----

TfwResourcesTreeForm::TfwResourcesTreeForm(TComponent* AOwner) : TfwTreeForm(AOwner, u"PrintTreeForm") {
  SetCaption(u"Report, Chart, Grid and Data-Cube Design, Editing & Generation");
  auto* MainWindow = dynamic_cast<TCustomForm*>(AOwner);
  // An owner that is not a form cannot be the popup parent; the application's main form then takes
  // its place.
  SetPopupParent(MainWindow != nullptr ? MainWindow : Application().MainForm());
  Scroll = true;
}

void TfwResourcesTreeForm::CreateGUI() {
  TfwTreeForm::CreateGUI();
  // This window offers no cancelling. The pointer is cleared after the delete so that nothing
  // reaches the freed button.
  if (tbCancel != nullptr) {
    delete tbCancel;
    tbCancel = nullptr;
  }
  pmOutput = Make<TfwPopupMenu>(this);
  // The commands depend on the focused node, so their state is worked out each time the menu opens
  // and not when focus moves.
  pmOutput->OnPopup = [this](TObject* S) { OutputPopup(S); };
  pmOutput->AddItem(u"Printer &Setting", [this](TObject* S) { PrinterSettingClick(S); },
                    u"Choose which printer to use, paper sizes etc.", 123, true);
  miEditRecord = pmOutput->AddItem(u"&Edit Record", [this](TObject* S) { EditRecordClick(S); },
                                   u"View Details of this record, for editing", 147, false);
  pmOutput->AddSpacer();
  miShowReport = pmOutput->AddItem(u"&Show Report / Dashboard", [this](TObject* S) { ShowReportClick(S); },
                                   u"Run the program to create the current report & view it on screen", -1, false);
  miShowGrid = pmOutput->AddItem(u"Show &Data in grid", [this](TObject* S) { ShowGridClick(S); },
                                 u"show standard data grid with data from the resource", -1, false);
  tbOutput = Tree->ToolBar->AddDropButton(u"&Activate", 26, pmOutput, u"");
  // The tree and the "&Activate" button share one menu, so OutputPopup governs both.
  SetPopupMenu(Tree, pmOutput);

  Tree->IniName = u"ReportTreeview";
  Tree->AddFiltering();
  Tree->OnChange = [this](TObject* S) { TreeChange(S); };
  Tree->SetHint(u"Double-Click on any report to run and show");
  Tree->SetTitle(u"Resources Tree-view");
  // Finds the button by the caption given in the TfwTreeForm constructor; the two texts must
  // change together.
  Tree->ToolBar->MoveToStart(u"&Close");
  Tree->AddSQLStr(u"Resources Treeview", ResourcesTreeSQL());
  Tree->Refresh();
  Tree->MinimumFilterNodeLevel = 1;

  // "Memo" is the column alias in ResourceDescriptionSQL and must stay the same in both places.
  PhotoDescriptionPanel = Make<TfwPhotoDescriptionPanel>(this, u"ThumbImage", u"Memo", alBottom,
                                                         ResTreeDefaultPanelHeight);
  // Only stores the statement, as it contains "%d"; the first description appears when TreeChange
  // passes an identity.
  PhotoDescriptionPanel->SetSQLStr(ResourceDescriptionSQL());
}

void TfwResourcesTreeForm::LoadSettings() {
  TfwTreeForm::LoadSettings();
  // The panel exists only after CreateGUI, and the height is read only while the database is
  // connected; SaveSettings tests the same two conditions.
  if (PhotoDescriptionPanel == nullptr || !DatabaseConnected) return;
  PhotoDescriptionPanel->SetHeight(Ini().ReadInteger(std::u16string(fwResourcesTreeDescriptionSection),
                                                     std::u16string(fwResourcesTreePanelHeight),
                                                     ResTreeDefaultPanelHeight));
}

void TfwResourcesTreeForm::SaveSettings() {
  if (PhotoDescriptionPanel != nullptr && DatabaseConnected)
    Ini().WriteInteger(std::u16string(fwResourcesTreeDescriptionSection), std::u16string(fwResourcesTreePanelHeight),
                       PhotoDescriptionPanel->Height());
  TfwTreeForm::SaveSettings();
}

void TfwResourcesTreeForm::tbCloseClick(TObject* Sender) {
  // Saving comes first, while the panel still has the height the user left it at.
  SaveSettings();
  if (TfwBusinessObject* BO = ResTreeVisibleResourcesBO()) BO->SetVisible(false);
  TfwTreeForm::tbCloseClick(Sender);
}

// An open Resources window wins over the tree: if it shows record 12 while node 7 has the focus,
// the answer is 12.
int32_t TfwResourcesTreeForm::FocusedResourceID() {
  try {
    if (TfwBusinessObject* BO = ResTreeVisibleResourcesBO()) return BO->ID();
    return Tree->NodeBOID();
  } catch (const std::exception&) {
    // A failure while asking for the identity counts as "no resource", because the callers act
    // only on identities above 0.
    return 0;
  }
}

void TfwResourcesTreeForm::OutputPopup(TObject*) {
  // Tests the tree's node and not FocusedResourceID, because EditRecordClick opens that node.
  // Grouping nodes carry -1 and so leave the command disabled, as does identity 1.
  miEditRecord->SetEnabled(DBObject()->SecurityLevel() > ResTreeEditLevel && Tree->NodeBOID() > 1);
  const int32_t ID = FocusedResourceID();
  TfwResource* Res = ID > 0 ? ResByID(ID) : nullptr;
  // ResByID answers a cleared resource for an identity without a visible row, so the empty name,
  // not nullptr, is the sign of "not found".
  if (Res == nullptr || Res->ResName.empty()) {
    miShowReport->SetEnabled(false);
    miShowReport->SetCaption(u"Show Item");
    miShowGrid->SetEnabled(false);
    return;
  }
  // Only a statement that selects rows can be shown.
  const bool Runs = (u" " + Res->SQLStr).find(u"SELECT") != std::u16string::npos;
  miShowReport->SetImageIndex(Res->ImageIndex());
  miShowReport->SetEnabled(Runs);
  // Names the component that will run, for example "Show Chart", and replaces the "Show Item" left
  // by a node without a resource.
  miShowReport->SetCaption(FormatValues(u"Show %s", Res->Component));
  miShowGrid->SetEnabled(Runs);
}

void TfwResourcesTreeForm::TreeChange(TObject*) {
  // The node's own resource: an open Resources window shows the one focused before.
  const int32_t ID = Tree->NodeBOID();
  // Grouping nodes have identity -1, so they skip the lookup and take the branch that empties the
  // panel.
  TfwResource* Res = ID > 0 ? ResByID(ID) : nullptr;
  if (Res == nullptr || Res->ResName.empty()) {
    PhotoDescriptionPanel->Clear();
    tbOutput->SetEnabled(false);
    return;
  }
  tbOutput->SetCaption(u"&Activate");
  tbOutput->SetEnabled(true);
  // Moves an open Resources window to the newly focused record, so that FocusedResourceID and the
  // tree agree again.
  if (TfwBusinessObject* BO = ResTreeVisibleResourcesBO()) {
    BO->SetID(ID);
    BO->SetParent(nullptr);
    // Focus goes back to the tree after the window has been updated, so the user can go on moving
    // through the nodes.
    Tree->SetFocus();
  }
  // Costs nothing when this resource is shown already, as the panel compares identities first.
  PhotoDescriptionPanel->Execute(ID);
}

// Looks the resource up again at the click and keeps no pointer from the popup. The nullptr parent
// asks for a window of its own.
void TfwResourcesTreeForm::ShowReportClick(TObject*) {
  const int32_t ID = FocusedResourceID();
  TfwResource* Res = ID > 0 ? ResByID(ID) : nullptr;
  if (Res != nullptr && !Res->ResName.empty()) Res->Execute(nullptr);
}

// Shows the rows in a grid whatever the component is: a "Chart" resource runs its chart through
// ShowReportClick, but its plain data here.
void TfwResourcesTreeForm::ShowGridClick(TObject*) {
  const int32_t ID = FocusedResourceID();
  TfwResource* Res = ID > 0 ? ResByID(ID) : nullptr;
  if (Res != nullptr && !Res->ResName.empty()) Res->ShowGrid(nullptr);
}

// Acts on the tree's node even when the Resources window shows another record, in line with the
// test in OutputPopup.
void TfwResourcesTreeForm::EditRecordClick(TObject* Sender) { Tree->ExecuteNode(Sender); }

void TfwResourcesTreeForm::PrinterSettingClick(TObject*) {
  TPrintSettings Settings;
  Dialogs().PrinterSetup(Settings);
}

}  // namespace kvr
