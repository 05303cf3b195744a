/*
 * Draws database records as blocks on a diagram, with their comments, file notes and pictures
 * linked to them, for one selected ID or, in the calendar form, for one selected day.
 * SetResourceID loads the surface's drawing and its list of item queries; setting the ID or date
 * then runs LoadDiagramItems, which frees the old blocks, draws each ticked item, orders the
 * layers and adds attachments. The queries for items and attachments share LocalQ, so each must be
 * closed before the next opens. Edit mode swaps the records for one designing block per item until
 * StopEditingDiagram stores the drawing and draws the records again.
 */
#include "framework/views/kvrworksurfaces.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/components/kvrcompliterals.h"
#include "framework/controls/fwpopupmenus.h"
#include "framework/data/fwlivequery.h"
#include "framework/data/fwquery.h"
#include "framework/data/fwsysini.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/model/fwbosecurity.h"
#include "framework/views/kvrworksurfaceblocks.h"
#include "platform/component/cmpclock.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbfields.h"
#include "platform/data/dbparams.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/uidatectrls.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiextctrls.h"
#include "platform/ui/uimenus.h"
#include "platform/ui/uipictures.h"
#include "platform/ui/uistdctrls.h"

namespace kvr {

namespace {

// Passing this limit only brings up a timed notice with the count; DrawItem still draws every row
// the user may see.
constexpr int32_t WsManyRowsLimit = 500;
// Caps the extra copies behind a stacked record, not the blocks in all: a Count of 200 gives 51
// copies and the front block, 52 together.
constexpr int32_t WsMaxStackCopies = 51;
constexpr int32_t WsEntryHeight = 20;
constexpr int32_t WsHoverPenColor = 0x525252;

// The first of the columns present, nullptr when none is.
TField* WsFirstField(const TDataSet& Q, std::initializer_list<std::u16string_view> Names) {
  for (std::u16string_view N : Names)
    if (TField* F = Q.FindField(N)) return F;
  return nullptr;
}

// An absent column and a NULL both read as empty text, so callers can treat optional columns alike
// without testing for them.
std::u16string WsText(const TField* F) { return F == nullptr || F->IsNull() ? std::u16string() : F->AsString(); }

// The level of the business object named aTable; the list holds only those the user reaches, so the
// others are read from their row. -1 when no object has that name.
int32_t WsObjectLevel(const std::u16string& aTable) {
  // The fallback runs on ExecQ and not on LocalQ, because DrawItem calls this while it is stepping
  // through LocalQ's rows. A NULL level counts as 0. The -1 for an unknown name is below a level
  // of 0 or more, so DrawItem's comparison does not hide rows whose table is no business object.
  if (TfwBusinessObject* BO = BusObjByName(aTable)) return BO->SecurityLevel();
  TfwQuery* Q = ExecQ();
  Q->CloseUnprepare();
  Q->SetSQLText(u"SELECT SecurityLevel FROM BusinessObjects WHERE Name = :N");
  Q->Prepare();
  Q->ParamByName(u"N")->SetAsString(aTable);
  Q->Open();
  const int32_t Level = Q->Eof() ? -1 : Q->Fields(0)->IsNull() ? 0 : Q->Fields(0)->AsInteger();
  Q->CloseUnprepare();
  return Level;
}

}  // namespace

// Ties each class identifier to a factory, so that a form can be created from its identifier
// alone. This has to run before anything asks the registry for either form.
void InstallWorkSurfaceClasses() {
  RegisterClass(fwBOWorkSurfaceFormClass,
                [](TComponent* Owner) { return std::make_unique<TfwBOWorkSurfaceForm>(Owner); });
  RegisterClass(fwBOCalendarWorkSurfaceFormClass,
                [](TComponent* Owner) { return std::make_unique<TfwBOCalendarWorkSurfaceForm>(Owner); });
}

// ---- business-object work surface

TfwBOWorkSurfaceForm::TfwBOWorkSurfaceForm(TComponent* AOwner) : TfwWorkSurfaceForm(AOwner) {
  miLoadDiagram->SetVisible(false);
  miSaveDiagram->SetVisible(false);
  pmDesigningDiagram->AddSpacer();
  miShowHideItems =
      pmDesigningDiagram->AddItem(SfwShowHideItemsLayer, [this](TObject* S) { miShowHideItemsClick(S); }, u"", -1, true);

  pnlExtraControls = Make<TPanel>(this);
  pnlExtraControls->SetName(u"pnlExtraControls");
  pnlExtraControls->SetCaption(u"");
  pnlExtraControls->SetParent(this);
  pnlExtraControls->SetAlign(alRight);
  pnlExtraControls->SetWidth(160);
  pnlExtraControls->SetBevelOuter(bvNone);
  cgWhatToShow = Make<TCheckGroup>(this);
  cgWhatToShow->SetParent(pnlExtraControls);
  cgWhatToShow->SetAlign(alBottom);
  cgWhatToShow->SetCaption(SfwWhatToShowCaption);
  cgWhatToShow->SetHeight(40);
  // A user's click goes through the same WhatToShowClick as SetItemTicked, so both store the tick
  // and redraw.
  cgWhatToShow->OnItemClick = [this](TObject*, int32_t Index) { WhatToShowClick(Index); };

  LocalQ = std::make_unique<TfwQuery>(nullptr);

  Diagram->OnControlClick = [this](TObject*, TDiagramControl* C) { ControlClick(C); };
  Diagram->OnControlDblClick = [this](TObject* S, TDiagramControl* C) { DiagramControlDblClick(S, C); };
  Diagram->OnControlMoved = [this](TObject*, TDiagramControl* C) { DiagramControlResized(C); };

  TfwPopupMenu* View = pmBaseDiagram;
  View->AddSpacer();
  View->AddActionItem(dBringToFront);
  View->AddActionItem(dSendToBack);
  View->AddSpacer();
  miItemShowHideExtraControls =
      View->AddItem(SfwShowHideExtraControls, [this](TObject* S) { miShowHideExtraControlsClick(S); }, u"", -1, true);
  miItemShowHideExtraControls->SetChecked(true);
  View->AddItem(u"Collapse Comments", [this](TObject* S) { CollapseCommentsClick(S); }, u"", 142, true);
  miRefresh = View->AddItem(u"Refresh", [this](TObject* S) { RefreshClick(S); }, u"", 48, true);
  View->AddSpacer();
}

TfwBOWorkSurfaceForm::~TfwBOWorkSurfaceForm() {
  // Blocks first: they refer to the item properties and the diagram.
  Diagram->OnControlClick = nullptr;
  // The handlers capture this form. They are cleared before any block is freed, so that a change
  // in the diagram during the teardown cannot call back into a form that is being destroyed.
  Diagram->OnControlDblClick = nullptr;
  Diagram->OnControlMoved = nullptr;
  cgWhatToShow->OnItemClick = nullptr;
  // Has to come before the items are freed below, since it also calls ResetProperties on every
  // entry of FItems.
  FreeRecordBlocks();
  // Taken out first: freeing a block or item reaches Notification, which edits the lists.
  std::vector<TfwDesigningItemBlock*> Designing;
  Designing.swap(FDesigningBlocks);
  for (TfwDesigningItemBlock* B : Designing) B->Free();
  std::vector<TfwItemBlockProperties*> Items;
  Items.swap(FItems);
  for (TfwItemBlockProperties* P : Items) P->Free();
  // Released after the image blocks are gone, because AddImageBlock handed them this object's
  // address through SetPicture.
  JPGImage.reset();
}

void TfwBOWorkSurfaceForm::Notification(TComponent* AComponent, TOperation Operation) {
  TfwWorkSurfaceForm::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  // A block freed elsewhere (its owner, the diagram's own deletion) is forgotten here.
  std::erase(FRecordBlocks, AComponent);
  std::erase(FDesigningBlocks, AComponent);
  std::erase(FItems, AComponent);
  std::erase(FExpanded, AComponent);
  std::erase_if(FAttachments, [AComponent](const TAttachment& A) { return A.Control == AComponent; });
}

void TfwBOWorkSurfaceForm::AddAllObjects() {
  RegisterWorkflowObjects();
  RegisterVariableItemBlocks();
}

// The order matters: FResourceID and WorksurfaceName must be set before LoadWhatToShow, which
// selects the item resources by that name and builds its settings section from it. No records are
// drawn at the end; that waits for a selected ID or date.
void TfwBOWorkSurfaceForm::SetResourceID(int32_t aID) {
  FResourceID = aID;
  TfwResource* R = ResByID(aID);
  WorksurfaceName = R->ResName;
  const bool Show = SysIni()->ReadBool(SettingsSection(), u"ShowExtraControls", true, true);
  pnlExtraControls->SetVisible(Show);
  miItemShowHideExtraControls->SetChecked(Show);
  // The level must be above 100; a user at exactly 100 can view the surface but not edit it.
  miStartEditing->SetEnabled(DBObject()->SecurityLevel() > 100);
  LoadWhatToShow();
  // A drawing that cannot be read does not stop the form from opening. The user sees the message,
  // and the second call puts an empty surface in its place, which the records can still be drawn
  // on.
  try {
    SetObjectProperties(R->ObjectProperties);
  } catch (const std::exception& E) {
    ShowMessage(FormatValues(SfwWorksurfaceLoadFailed, WorksurfaceName) + u"\r" + Utf8ToUtf16(E.what()));
    SetObjectProperties(u"");
  }
  CommentHeight = SysIni()->ReadInteger(SettingsSection(), u"CommentHeight", 350, true);
  CommentWidth = SysIni()->ReadInteger(SettingsSection(), u"CommentWidth", 250, true);
}

// Empty text is not passed to the loader. Saving an empty list of controls yields valid text for a
// surface with nothing on it, and loading that clears whatever was drawn before.
void TfwBOWorkSurfaceForm::SetObjectProperties(const std::u16string& Value) {
  FObjectProperties = Value;
  if (Value.empty()) {
    // Nothing drawn: only the surface itself.
    LoadDiagramText(Diagram->SaveToText(std::vector<TDiagramControl*>{}));
    return;
  }
  try {
    LoadDiagramText(Value);
  } catch (const std::exception&) {
    // The parser's own message is replaced by one carrying the resource ID, so that the faulty
    // resource can be found; SetResourceID adds the surface's name.
    throw Exception(FormatValues(SfwWorksurfaceFaultyText, FResourceID));
  }
}

void TfwBOWorkSurfaceForm::SetSelectedID(int32_t Value) {
  FSelectedID = Value;
  LoadDiagramItems();
}

void TfwBOWorkSurfaceForm::LoadWhatToShow() {
  SettingWhatToShow = true;
  if (FResourceID <= 0) return;
  TfwResourcesQ* Q = ResourcesQ();
  struct TRow {
    int32_t ID;
    std::u16string Name, SQL, Props;
  };
  // The matching rows are copied out first, so that adding items, which looks up business objects
  // and builds menus, does not happen while the resource cursor is in mid-scan.
  std::vector<TRow> Rows;
  for (Q->First(); !Q->Eof(); Q->Next()) {
    const TfwResource& R = Q->Resource();
    // An item belongs to this surface when its resource has the surface's own name and the
    // component "WorkSurface Item". Its TargetTable serves as the item's name, in the check list
    // as well as in the Add menu.
    if (R.ResName == WorksurfaceName && R.Component == u"WorkSurface Item")
      Rows.push_back({R.ID, R.TargetTable, R.SQLStr, R.ObjectProperties});
  }
  for (const TRow& R : Rows) AddWhatToShowItem(R.ID, R.Name, R.SQL, R.Props);
  // An item with no stored setting starts ticked. SettingWhatToShow is still true here, so a tick
  // that reports a click does not redraw the whole surface once per item.
  for (int32_t I = 0; I < ItemCount(); ++I)
    cgWhatToShow->SetChecked(I, SysIni()->ReadBool(WorksurfaceName + u"WhatToShow", Items(I)->ItemName, true, true));
  SettingWhatToShow = false;
}

void TfwBOWorkSurfaceForm::AddWhatToShowItem(int32_t aID, const std::u16string& aName, const std::u16string& aSQL,
                                             const std::u16string& aProperties) {
  auto* P = Make<TfwItemBlockProperties>(this);
  P->ResourceID = aID;
  P->SetObjectProperties(aProperties);
  P->SQLStr = aSQL;
  P->ItemName = aName;
  // The check list and FItems grow together, one entry each. Elsewhere a single index reaches both
  // the tick and its properties, so neither list may be reordered or shortened alone.
  P->Index = cgWhatToShow->Items().Add(aName);
  FItems.push_back(P);
  // The group grows with its entries: three items give 50 + 20 * 3 = 110.
  cgWhatToShow->SetHeight(50 + WsEntryHeight * ItemCount());
  // Only items named after a business object get an Add entry, as AddDummyRecord inserts through
  // that object. The entry is present but disabled when the user's level is below the object's.
  if (TfwBusinessObject* BO = BusObjByName(aName)) {
    TMenuItem* Item = pmBaseDiagram->AddItem(u"Add " + aName, [this](TObject* S) { AddRecordClick(S); }, u"", 105,
                                             DBObject()->SecurityLevel() >= BO->SecurityLevel());
    FAddItems.push_back(Item);
  }
}

bool TfwBOWorkSurfaceForm::ItemTicked(int32_t Index) const { return cgWhatToShow->Checked(Index); }

void TfwBOWorkSurfaceForm::SetItemTicked(int32_t Index, bool Value) {
  // Returning on an unchanged value saves a needless write and a full redraw, since
  // WhatToShowClick does both.
  if (cgWhatToShow->Checked(Index) == Value) return;
  cgWhatToShow->SetChecked(Index, Value);
  WhatToShowClick(Index);
}

void TfwBOWorkSurfaceForm::WhatToShowClick(int32_t Index) {
  if (Index < 0 || Index >= ItemCount()) return;
  // The tick is stored even while the list is being filled; only the redraw is held back then.
  SysIni()->WriteBool(WorksurfaceName + u"WhatToShow", Items(Index)->ItemName, cgWhatToShow->Checked(Index), true);
  if (!SettingWhatToShow) LoadDiagramItems();
}

TMenuItem* TfwBOWorkSurfaceForm::AddItemMenu(std::u16string_view aItemName) const {
  for (TMenuItem* M : FAddItems)
    if (M->Caption() == u"Add " + std::u16string(aItemName)) return M;
  return nullptr;
}

// Puts the selected ID into the item's SQL. The calendar form has its own version that puts in the
// selected date, so an item's SQL has to be written for the kind of surface it is shown on.
std::u16string TfwBOWorkSurfaceForm::FormatItemSQL(const std::u16string& aSQL) const {
  return FormatValues(aSQL, FSelectedID);
}

void TfwBOWorkSurfaceForm::OpenItemQuery(const std::u16string& aSQL) {
  // The query reports its own open failures to the logs and stays closed.
  bool Failed = false;
  try {
    LocalQ->RefreshData(FormatItemSQL(aSQL));
    // RefreshData can fail without throwing, so a query left closed counts as a failure too. Empty
    // SQL is the exception: it leaves the query closed without a message, and DrawItem then draws
    // nothing for that item.
    Failed = !LocalQ->Active() && !Trim(aSQL).empty();
  } catch (const std::exception&) {
    Failed = true;
  }
  if (!Failed) return;
  LocalQ->CloseUnprepare();
  ShowMessage(SfwWorksurfaceBadSQL);
}

// Clears the surface of records and attachments but leaves the drawing itself. FAttachments and
// FExpanded are emptied before anything is freed, because each Free can reach Notification, which
// erases from those same lists and would upset a loop over them.
void TfwBOWorkSurfaceForm::FreeRecordBlocks() {
  miShowHideItems->SetChecked(false);
  std::vector<TDiagramControl*> Gone;
  for (const TAttachment& A : FAttachments) Gone.push_back(A.Control);
  FAttachments.clear();
  FExpanded.clear();
  // Lines before the blocks they join.
  std::stable_partition(Gone.begin(), Gone.end(), [](TDiagramControl* C) { return dynamic_cast<TDiagramLine*>(C); });
  for (TDiagramControl* C : Gone) C->Free();
  std::vector<TfwItemBlock*> Blocks;
  Blocks.swap(FRecordBlocks);
  for (TfwItemBlock* B : Blocks) B->Free();
  // DrawItem moves Left along as it lays out a row of blocks, so the properties are reset together
  // with the blocks; otherwise the next drawing would begin where the last one ended.
  for (TfwItemBlockProperties* P : FItems) P->ResetProperties();
}

// Gives a block that the form tracks in FRecordBlocks but that is not yet on the diagram, so that
// its texts and colours can be set without repeated measuring. The caller must call SetDiagram, as
// AddItemBlock does at once.
TfwItemBlock* TfwBOWorkSurfaceForm::NewItemBlock(TfwItemBlockProperties* aProps) {
  auto* B = Make<TfwItemBlock>(this);
  B->SetBounds(static_cast<int32_t>(aProps->Left()), static_cast<int32_t>(aProps->Top),
               static_cast<int32_t>(aProps->Width), static_cast<int32_t>(aProps->Height));
  FRecordBlocks.push_back(B);
  return B;
}

TfwItemBlock* TfwBOWorkSurfaceForm::AddItemBlock(TfwItemBlockProperties* aProps) {
  TfwItemBlock* B = NewItemBlock(aProps);
  B->SetDiagram(Diagram);
  Diagram->BringToFront(B);
  return B;
}

// Rebuilds everything from the database, so pointers to record blocks or attachments held from
// before this call are no longer valid. In edit mode it stops once the records are cleared. Layers
// are arranged before the attachments are loaded, and each attachment is then brought to the front
// as it is added.
void TfwBOWorkSurfaceForm::LoadDiagramItems() {
  FreeRecordBlocks();
  if (EditingDiagram) return;
  for (int32_t I = 0; I < ItemCount(); ++I)
    if (ItemTicked(I)) DrawItem(Items(I));
  ArrangeLayers();
  LoadAttachments();
  LoadSettings();
}

void TfwBOWorkSurfaceForm::DrawItem(TfwItemBlockProperties* aProps) {
  OpenItemQuery(aProps->SQLStr);
  TfwQuery& Q = *LocalQ;
  if (!Q.Active()) return;
  const int32_t Count = Q.RecordCount();
  if (Count > WsManyRowsLimit) ShowTimedMessage(FormatValues(SfwWorksurfaceManyItems, Count));
  // The item's SQL decides which columns exist. Where several names are accepted, the earlier one
  // wins: with both Name and Title present, Name becomes the block's title.
  TField* FTable = WsFirstField(Q, {u"TableName", u"LinkTable"});
  TField* FID = Q.FindField(u"ID");
  TField* FTitle = WsFirstField(Q, {u"Name", u"Title"});
  TField* FMemo = Q.FindField(u"Memo");
  TField* FHint = Q.FindField(u"Hint");
  TField* FColor = WsFirstField(Q, {u"StateID", u"ColorID", u"Color"});
  TField* FResource = Q.FindField(u"ResourceName");
  TField* FCount = Q.FindField(u"Count");
  TField* FReadOnly = Q.FindField(u"ReadOnly");
  // A Count column, whatever its values, marks the item as stacked.
  aProps->IsStacked = FCount != nullptr;
  // Each table's level is looked up once per item query. Rows usually repeat the same few tables,
  // and WsObjectLevel may need a query of its own each time.
  std::map<std::u16string, int32_t> Levels;
  for (Q.First(); !Q.Eof(); Q.Next()) {
    const std::u16string Table = WsText(FTable);
    if (!Table.empty()) {
      auto Known = Levels.find(Table);
      if (Known == Levels.end()) Known = Levels.emplace(Table, WsObjectLevel(Table)).first;
      // Rows of a table above the user's level are skipped before a block is made, so they leave
      // no gap in the row. Rows without a table name are not checked.
      if (DBObject()->SecurityLevel() < Known->second) continue;
    }
    // Set up off the diagram: every change of an attached block makes the diagram measure itself again.
    TfwItemBlock* B = NewItemBlock(aProps);
    B->ID = FID != nullptr && !FID->IsNull() ? FID->AsInteger() : 0;
    B->SetTitle(WsText(FTitle));
    B->ReadOnly = FReadOnly != nullptr && !FReadOnly->IsNull() && FReadOnly->AsBoolean();
    B->SetMemo(WsText(FMemo));
    const std::u16string Hint = WsText(FHint);
    // With a table, the hint takes the form table|hint, for example "Tasks|Call back"; without
    // one, the hint stands alone.
    B->SetHint(Table.empty() ? Hint : Table + u"|" + Hint);
    const TColor Colour = FColor != nullptr && !FColor->IsNull()
                              ? FrameworkFunctions()->FrameworkColor(FColor->AsInteger())
                              : TColor(0xFFFFFF);
    B->SetBrush(TDiagramBrush{Colour, B->Brush().Style, B->Brush().Hatch});
    B->SetSelBrush(TDiagramBrush{Colour, B->SelBrush().Style, B->SelBrush().Hatch});
    aProps->Color = Colour;
    B->SetDiagram(Diagram);
    B->SetTableName(Table);
    B->SetResourceName(WsText(FResource));
    TfwItemBlock* Last = B;
    if (FCount != nullptr) {
      // Count includes the front block, so a Count of 3 gives two copies. NULL, 0 and 1 give none,
      // since the loop below starts at 1.
      const int32_t N = std::min(FCount->IsNull() ? 0 : FCount->AsInteger() - 1, WsMaxStackCopies);
      const TRect R = B->BoundsRect();
      for (int32_t K = 1; K <= N; ++K) {
        auto* Copy = Make<TfwItemBlock>(this);
        // Marks the copy as decoration: clicks, attachments, date changes and the layer order test
        // this flag to pass over copies or treat them apart.
        Copy->IsStackBlock = true;
        Copy->SetBounds(R.Left + static_cast<int32_t>(K * aProps->StackXShift),
                        R.Top + static_cast<int32_t>(K * aProps->StackYShift), static_cast<int32_t>(aProps->Width),
                        static_cast<int32_t>(aProps->Height));
        Copy->SetTransparency(25);
        Copy->SetHint(Hint);
        if (FColor != nullptr) {
          Copy->SetBrush(TDiagramBrush{Colour, Copy->Brush().Style, Copy->Brush().Hatch});
          Copy->SetSelBrush(TDiagramBrush{Colour, Copy->SelBrush().Style, Copy->SelBrush().Hatch});
        }
        Copy->SetDiagram(Diagram);
        Diagram->SendToBack(Copy);
        FRecordBlocks.push_back(Copy);
        Last = Copy;
      }
    }
    // The next record starts 10 to the right of the last copy, not of the front block. With Left
    // 100, Width 80, a StackXShift of 5 and a Count of 3, the last copy sits at 110 and the next
    // record at 110 + 80 + 10 = 200.
    const TRect L = Last->BoundsRect();
    aProps->SetLeft(L.Left + L.Width() + 10);
  }
  Q.CloseUnprepare();
}

void TfwBOWorkSurfaceForm::ArrangeLayers() {
  // Each pass walks a copy of the control list, because SendToBack and BringToFront change the
  // order of the diagram's own list while the loop runs.
  auto Snapshot = [this] {
    std::vector<TDiagramControl*> All;
    for (int32_t I = 0; I < Diagram->ControlCount(); ++I) All.push_back(Diagram->Controls(I));
    return All;
  };
  // The passes build on each other and must keep their order. Stack copies go to the back first,
  // then the plain drawing goes behind them. Records and groups come forward next, then pictures
  // and resource names, and comments last, which leaves them on top.
  for (TDiagramControl* C : Snapshot())
    if (auto* B = dynamic_cast<TfwItemBlock*>(C); B != nullptr && B->IsStackBlock) Diagram->SendToBack(C);
  for (TDiagramControl* C : Snapshot())
    if (!dynamic_cast<TfwItemBlock*>(C) && !dynamic_cast<TfwImageBlock*>(C) && !dynamic_cast<TDiagramGroup*>(C))
      Diagram->SendToBack(C);
  for (TDiagramControl* C : Snapshot()) {
    auto* B = dynamic_cast<TfwItemBlock*>(C);
    if ((B != nullptr && !B->IsStackBlock) || dynamic_cast<TDiagramGroup*>(C)) Diagram->BringToFront(C);
  }
  for (TDiagramControl* C : Snapshot())
    if (dynamic_cast<TfwImageBlock*>(C) || dynamic_cast<TfwResourceNameBlock*>(C)) Diagram->BringToFront(C);
  for (TDiagramControl* C : Snapshot())
    if (dynamic_cast<TfwCommentBlock*>(C)) Diagram->BringToFront(C);
}

void TfwBOWorkSurfaceForm::LoadAttachments() {
  // Works on a copy of the list, so that blocks created or freed while attachments load cannot
  // disturb the loop.
  const std::vector<TfwItemBlock*> Blocks = FRecordBlocks;
  for (TfwItemBlock* B : Blocks)
    if (!B->IsStackBlock && !B->TableName().empty() && B->ID > 1) LoadAttachmentsOf(B);
}

void TfwBOWorkSurfaceForm::LoadAttachmentsOf(TfwItemBlock* aBlock) {
  // The offsets start afresh for each record; PlaceAttachment advances them, so that one record's
  // attachments fan out beside it.
  CommentXOffSet = 50;
  CommentYOffSet = 50;
  LinkOffset = 8;
  TfwQuery& Q = *LocalQ;
  // Runs one attachment query for this record and calls aRow on each row. A failure, such as a
  // missing table, goes to the trace and ends that kind of attachment only. The row callbacks read
  // from the same query, so they must not open anything on LocalQ themselves.
  auto Read = [&](const std::u16string& aSQL, const std::function<void()>& aRow) {
    try {
      Q.CloseUnprepare();
      Q.SetSQLText(aSQL);
      Q.Prepare();
      Q.ParamByName(u"LT")->SetAsString(aBlock->TableName());
      Q.ParamByName(u"LI")->SetAsInteger(aBlock->ID);
      Q.Open();
      for (Q.First(); !Q.Eof(); Q.Next()) aRow();
    } catch (const std::exception& E) {
      DebugTrace(Utf8ToUtf16(E.what()));
    }
    Q.CloseUnprepare();
  };
  auto Colour = [&Q] {
    TField* F = Q.FindField(u"StatusColor");
    // The colour 1 stands for "no status colour" throughout: here for NULL, and in StatusJoin's
    // SQL for a record without a status. The Add methods then keep or choose a default brush.
    return F == nullptr || F->IsNull() ? TColor(1) : TColor(F->AsInteger());
  };
  // Installations differ in the attachment tables' columns: each one read only when present.
  auto Column = [](const char16_t* aTable, std::initializer_list<const char16_t*> aNames) -> std::u16string {
    for (const char16_t* N : aNames)
      if (DBObject()->FieldExists(aTable, N)) return FormatValues(u"A.\"%s\"", std::u16string(N));
    // An empty SQL literal takes the place of an absent column, so the SELECT stays valid and the
    // CMemo alias is there either way.
    return u"''";
  };
  // Returns the join and, through aColour, the expression to select. Both must come from the same
  // call: COALESCE(S.Color, 1) refers to the alias S, which exists only when the join is added.
  auto StatusJoin = [](const char16_t* aTable, std::u16string& aColour) -> std::u16string {
    if (!DBObject()->FieldExists(aTable, u"StatusID") || !DBObject()->FieldExists(u"Status", u"Color")) {
      aColour = u"1";
      return u"";
    }
    aColour = u"COALESCE(S.Color, 1)";
    return u" LEFT OUTER JOIN Status S ON S.ID = A.StatusID";
  };
  std::u16string Name = u"''";
  if (DBObject()->FieldExists(u"Comments", u"Name"))
    Name = DBObject()->FieldExists(u"Comments", u"Complete")
               ? u"CASE WHEN A.Complete THEN A.Name || ' (COMPLETE)' ELSE A.Name END"
               : u"A.Name";
  std::u16string CommentColour, NoteColour;
  // The two joins are built ahead of the SELECT texts because these calls also fill in the colour
  // expressions. Called inside the concatenation, they could run after the still empty colour had
  // been read.
  const std::u16string CommentJoin = StatusJoin(u"Comments", CommentColour);
  const std::u16string NoteJoin = StatusJoin(u"FileNotes", NoteColour);
  const std::u16string Where = u" WHERE A.LinkTable = :LT AND A.LinkID = :LI ORDER BY A.ID";
  Read(u"SELECT A.ID, " + Name + u" AS CName, " + Column(u"Comments", {u"Memo", u"Comment"}) + u" AS CMemo, " +
           CommentColour + u" AS StatusColor FROM Comments A" + CommentJoin + Where,
       [&] { AddCommentBlock(Q.FieldByName(u"ID")->AsInteger(), WsText(Q.FindField(u"CName")),
                             WsText(Q.FindField(u"CMemo")), Colour(), aBlock); });
  Read(u"SELECT A.ID, A.FileName, " + Column(u"FileNotes", {u"Memo", u"Description"}) + u" AS CMemo, " +
           NoteColour + u" AS StatusColor FROM FileNotes A" + NoteJoin + Where,
       [&] { AddFileNoteBlock(Q.FieldByName(u"ID")->AsInteger(), WsText(Q.FindField(u"FileName")),
                              WsText(Q.FindField(u"CMemo")), Colour(), aBlock); });
  Read(u"SELECT ID, ThumbImage FROM Images WHERE LinkTable = :LT AND LinkID = :LI ORDER BY ID",
       [&] { AddImageBlock(Q.FieldByName(u"ID")->AsInteger(), Q.FindField(u"ThumbImage"), aBlock); });
}

void TfwBOWorkSurfaceForm::PlaceAttachment(TDiagramBlock* aAttachment, TfwItemBlock* aBlock) {
  const TRect R = aBlock->BoundsRect();
  const TRect A = aAttachment->BoundsRect();
  // Keeps the attachment's size and sets only its position, so callers must size it first. The
  // first one goes 50 right of the record's edge and 50 below its top, the second 90 and 70.
  aAttachment->SetBounds(R.Left + R.Width() + CommentXOffSet, R.Top + CommentYOffSet, A.Width(), A.Height());
  CommentXOffSet += 40;
  CommentYOffSet += 20;
  const int32_t Target = aAttachment->AddLinkPoint(TLinkPoint{0, 30, loLeft});
  const int32_t Source = aBlock->AddLinkPoint(TLinkPoint{100, static_cast<double>(LinkOffset + 8), loRight});
  LinkOffset += 8;
  auto* Line = Make<TfwLinkLine>(this);
  Line->SetDiagram(Diagram);
  Line->Join(0, aBlock, Source);
  Line->Join(1, aAttachment, Target);
  TDiagramPenStyle Pen = Line->Pen();
  Pen.Style = psDot;
  Pen.Width = 2;
  Line->SetPen(Pen);
  Pen.Width = 3;
  Line->SetSelectedPen(Pen);
  // The line is recorded as well as the attachment, so that collapsing or clearing the record
  // takes both.
  FAttachments.push_back({aBlock, aAttachment});
  FAttachments.push_back({aBlock, Line});
  // Collapsed: the attachments show once the user opens the record's point.
  aAttachment->SetVisible(false);
  Line->SetVisible(false);
}

TfwCommentBlock* TfwBOWorkSurfaceForm::AddCommentBlock(int32_t aUserClickedID, const std::u16string& aTitle,
                                                       const std::u16string& aMemo, TColor aColor,
                                                       TfwItemBlock* aBlock) {
  auto* C = Make<TfwCommentBlock>(this);
  C->SetDiagram(Diagram);
  C->ID = aUserClickedID;
  C->TableName = u"Comments";
  TTextCell Cell = C->TextCells(0);
  // A comment without a name shows its memo alone.
  Cell.Text = Trim(aTitle).empty() ? aMemo : aTitle + u"\r\r" + aMemo;
  C->SetTextCells(0, Cell);
  if (aColor != 1) {
    C->SetBrush(TDiagramBrush{aColor, C->Brush().Style, C->Brush().Hatch});
    C->SetSelBrush(TDiagramBrush{aColor, C->SelBrush().Style, C->SelBrush().Hatch});
  }
  // Uses the size the user last gave a comment block, as stored by DiagramControlResized.
  C->SetBounds(0, 0, CommentWidth, CommentHeight);
  PlaceAttachment(C, aBlock);
  Diagram->BringToFront(C);
  return C;
}

TfwCommentBlock* TfwBOWorkSurfaceForm::AddFileNoteBlock(int32_t aUserClickedID, const std::u16string& aTitle,
                                                        const std::u16string& aMemo, TColor aColor,
                                                        TfwItemBlock* aBlock) {
  auto* C = Make<TfwCommentBlock>(this);
  C->SetDiagram(Diagram);
  C->ID = aUserClickedID;
  C->TableName = u"FileNotes";
  C->FileName = aTitle;
  // A file note turns white while selected, whatever its status colour. Unselected, it shows the
  // status colour, or a default tint when that is 1.
  C->SetSelBrush(TDiagramBrush{clWhite, C->SelBrush().Style, C->SelBrush().Hatch});
  C->SetBrush(TDiagramBrush{aColor == 1 ? TColor(0xDDDDFF) : aColor, C->Brush().Style, C->Brush().Hatch});
  const bool WithMemo = !Trim(aMemo).empty();
  TTextCell Cell = C->TextCells(0);
  Cell.Text = u"SYSTEM FILE: " + aTitle + (WithMemo ? u"\r\r" + aMemo : std::u16string());
  C->SetTextCells(0, Cell);
  C->SetBounds(0, 0, 300, WithMemo ? 160 : 80);
  PlaceAttachment(C, aBlock);
  Diagram->BringToFront(C);
  return C;
}

TfwImageBlock* TfwBOWorkSurfaceForm::AddImageBlock(int32_t aUserClickedID, TField* aThumbImage, TfwItemBlock* aBlock) {
  auto* I = Make<TfwImageBlock>(this);
  I->SetDiagram(Diagram);
  I->ID = aUserClickedID;
  I->SetBounds(0, 0, 64, 64);
  try {
    // A missing thumbnail takes the same path as unreadable image data: the user is told which
    // image failed, and the block stays at 64 by 64, still linked to the record and able to be
    // opened.
    if (aThumbImage == nullptr || aThumbImage->IsNull()) throw Exception(u"no thumbnail");
    if (!JPGImage) JPGImage = std::make_unique<TJPEGImage>();
    const std::vector<uint8_t> Bytes = aThumbImage->AsBytes();
    JPGImage->LoadFromBytes(Bytes.data(), Bytes.size());
    I->SetPicture(JPGImage.get());
    I->SetBounds(0, 0, JPGImage->Width(), JPGImage->Height());
  } catch (const std::exception&) {
    ShowMessage(FormatValues(SfwImageReferenceFailed, aUserClickedID));
  }
  PlaceAttachment(I, aBlock);
  Diagram->BringToFront(I);
  return I;
}

std::vector<TDiagramControl*> TfwBOWorkSurfaceForm::Attachments(const TfwItemBlock* aBlock) const {
  std::vector<TDiagramControl*> Out;
  for (const TAttachment& A : FAttachments)
    if (A.Block == aBlock) Out.push_back(A.Control);
  return Out;
}

bool TfwBOWorkSurfaceForm::Collapsed(const TfwItemBlock* aBlock) const {
  return std::find(FExpanded.begin(), FExpanded.end(), aBlock) == FExpanded.end();
}

void TfwBOWorkSurfaceForm::SetCollapsed(TfwItemBlock* aBlock, bool Value) {
  // Erasing first keeps a block from being listed twice when it is expanded again; a leftover
  // entry would otherwise make Collapsed wrong after the next collapse.
  std::erase(FExpanded, aBlock);
  if (!Value) FExpanded.push_back(aBlock);
  for (TDiagramControl* C : Attachments(aBlock)) C->SetVisible(!Value);
}

void TfwBOWorkSurfaceForm::CollapseCommentsClick(TObject*) {
  for (TfwItemBlock* B : FRecordBlocks) SetCollapsed(B, true);
}

void TfwBOWorkSurfaceForm::ControlClick(TDiagramControl* Control) {
  if (auto* B = dynamic_cast<TfwItemBlock*>(Control); B != nullptr && !B->IsStackBlock) {
    Diagram->BringToFront(B);
    // Raised after the record, or the record just brought forward would cover its own resource
    // name.
    if (B->ResourceNameBlock() != nullptr) Diagram->BringToFront(B->ResourceNameBlock());
    if (!Attachments(B).empty()) SetCollapsed(B, !Collapsed(B));
  } else if (dynamic_cast<TfwCommentBlock*>(Control) || dynamic_cast<TfwImageBlock*>(Control) ||
             dynamic_cast<TDiagramGroup*>(Control)) {
    Diagram->BringToFront(Control);
  }
}

void TfwBOWorkSurfaceForm::DiagramControlDblClick(TObject*, TDiagramControl* Control) {
  std::u16string Table, Resource;
  int32_t ID = 0;
  // A record with a resource is grouped with its icon: the group stands for the record.
  if (auto* G = dynamic_cast<TDiagramGroup*>(Control))
    for (int32_t I = 0; I < G->MemberCount(); ++I)
      if (dynamic_cast<TfwItemBlock*>(G->Members(I))) Control = G->Members(I);
  if (auto* B = dynamic_cast<TfwItemBlock*>(Control)) {
    ID = B->ID;
    UserClickedID = ID;
    Table = B->TableName();
    Resource = B->ResourceName();
  } else if (auto* C = dynamic_cast<TfwCommentBlock*>(Control)) {
    Table = C->TableName;
    ID = C->ID;
  } else if (auto* R = dynamic_cast<TfwResourceNameBlock*>(Control)) {
    Resource = R->ResourceName;
    ID = R->ID;
  } else if (auto* I = dynamic_cast<TfwImageBlock*>(Control)) {
    Table = u"Images";
    ID = I->ID;
  } else {
    return;
  }
  // A resource takes precedence over the table and runs whatever the ID is. Without one, the
  // business object is positioned on the ID, and IDs of 1 or less are ignored, the same bound
  // LoadAttachments uses.
  if (!Trim(Resource).empty()) {
    RunItemResource(Resource, ID);
    return;
  }
  if (Table.empty() || ID <= 1) return;
  if (TfwBusinessObject* BO = BusObjByName(Table)) {
    BO->SetID(ID);
    BO->SetParent(nullptr);
  }
}

void TfwBOWorkSurfaceForm::RunItemResource(const std::u16string& aResName, int32_t aID) {
  TfwResource* R = ResByName(aResName);
  R->SetVariableID(aID);
  R->Execute(nullptr);
}

// Gets the item's name back from the menu caption, dropping any accelerator mark first: "&Add
// Tasks" becomes "Add Tasks", and cutting the first four characters leaves "Tasks". This and
// AddItemMenu depend on the "Add " prefix set in AddWhatToShowItem.
std::u16string TfwBOWorkSurfaceForm::AddItemName(TObject* Sender) {
  auto* Item = dynamic_cast<TMenuItem*>(Sender);
  std::u16string Caption = Item != nullptr ? Item->Caption() : std::u16string();
  std::erase(Caption, u'&');
  return Caption.size() > 4 ? Caption.substr(4) : std::u16string();
}

bool TfwBOWorkSurfaceForm::AddDummyRecord(const std::u16string& aName) {
  TfwBusinessObject* BO = BusObjByName(aName);
  if (BO == nullptr) return false;
  try {
    // The empty record is posted at once because its ID is needed for the block, and that ID is
    // read only after the post. The block is then added by itself, without reloading the surface.
    BO->Insert();
    BO->Post();
    const int32_t NewID = BO->ID();
    for (TfwItemBlockProperties* P : FItems) {
      if (P->ItemName != aName) continue;
      TfwItemBlock* B = AddItemBlock(P);
      B->SetTableName(aName);
      B->ID = NewID;
      B->SetTitle(FormatValues(SfwDummyRecord, aName));
      break;
    }
    LastAddedID = NewID;
    return true;
  } catch (const std::exception& E) {
    // The user must know the record was not added, not only the trace.
    DebugTrace(SfwAutoAddFailed);
    // Cancel drops the half-made insert, which would otherwise stay pending in the object's
    // dataset.
    if (BO->Dataset() != nullptr && BO->Dataset()->Active()) BO->Dataset()->Cancel();
    ShowMessage(std::u16string(SfwAutoAddFailed) + u"\r" + Utf8ToUtf16(E.what()));
    return false;
  }
}

void TfwBOWorkSurfaceForm::AddRecordClick(TObject* Sender) { AddDummyRecord(AddItemName(Sender)); }

void TfwBOWorkSurfaceForm::StartEditingDiagram(TObject* Sender) {
  TfwWorkSurfaceForm::StartEditingDiagram(Sender);
  // The inherited call decides whether editing really begins. If it did not, the records stay as
  // they are.
  if (!EditingDiagram) return;
  ItemsVisible = true;
  FreeRecordBlocks();
  for (TfwItemBlockProperties* P : FItems) {
    auto* D = Make<TfwDesigningItemBlock>(this);
    D->SetDiagram(Diagram);
    D->SetProperties(P);
    FDesigningBlocks.push_back(D);
  }
}

void TfwBOWorkSurfaceForm::StopEditingDiagram(TObject* Sender) {
  TfwWorkSurfaceForm::StopEditingDiagram(Sender);
  // Must be off before LoadDiagramItems below, which draws nothing while it is set.
  EditingDiagram = false;
  if (FResourceID <= 0) return;
  std::vector<TfwDesigningItemBlock*> Designing;
  Designing.swap(FDesigningBlocks);
  // Each designing block writes its settings back and is freed before DiagramText is taken, so
  // these helper blocks do not end up in the stored drawing.
  for (auto It = Designing.rbegin(); It != Designing.rend(); ++It) {
    (*It)->SaveSettings();
    (*It)->Free();
  }
  const std::u16string Text = DiagramText();
  ResByID(FResourceID)->UpdateObjectProperties(Text);
  FObjectProperties = Text;
  miSaveDiagram->SetEnabled(false);
  LoadDiagramItems();
}

void TfwBOWorkSurfaceForm::DiagramControlResized(TDiagramControl* Control) {
  auto* C = dynamic_cast<TfwCommentBlock*>(Control);
  // Attachments are also moved by code while they are being placed. Asking for a selected block
  // keeps those moves from being stored as the user's preferred size. File notes are comment
  // blocks too, so resizing one sets the size for later comments.
  if (C == nullptr || !C->Selected()) return;
  const TRect R = C->BoundsRect();
  CommentHeight = R.Height();
  CommentWidth = R.Width();
  SysIni()->WriteInteger(SettingsSection(), u"CommentHeight", CommentHeight, true);
  SysIni()->WriteInteger(SettingsSection(), u"CommentWidth", CommentWidth, true);
}

void TfwBOWorkSurfaceForm::miShowHideExtraControlsClick(TObject*) {
  const bool Show = !miItemShowHideExtraControls->Checked();
  miItemShowHideExtraControls->SetChecked(Show);
  pnlExtraControls->SetVisible(Show);
  SysIni()->WriteBool(SettingsSection(), u"ShowExtraControls", Show, true);
}

void TfwBOWorkSurfaceForm::miShowHideItemsClick(TObject*) {
  ItemsVisible = !ItemsVisible;
  for (TfwDesigningItemBlock* D : FDesigningBlocks) {
    D->SetVisible(ItemsVisible);
    if (D->ItemBlock() != nullptr) D->ItemBlock()->SetVisible(ItemsVisible);
    if (D->StackBlock() != nullptr) D->StackBlock()->SetVisible(ItemsVisible);
  }
  for (TfwItemBlock* B : FRecordBlocks) B->SetVisible(ItemsVisible);
  // Showing the items again must not open what the user had collapsed, so an attachment returns
  // only if its record is expanded.
  for (const TAttachment& A : FAttachments)
    if (!dynamic_cast<TfwImageBlock*>(A.Control)) A.Control->SetVisible(ItemsVisible && !Collapsed(A.Block));
}

void TfwBOWorkSurfaceForm::LoadSettings() {
  // The stored zoom is applied on the first drawing only. Later redraws, which follow every
  // refresh, tick or change of selection, leave the zoom the user has since chosen.
  if (SettingsLoaded) return;
  SettingsLoaded = true;
  Diagram->SetZoom(SysIni()->ReadInteger(WorksurfaceName + u" worksurface", u"Zoom", Diagram->Zoom(), true));
}

void TfwBOWorkSurfaceForm::SaveSettings() {
  SysIni()->WriteInteger(WorksurfaceName + u" worksurface", u"Zoom", Diagram->Zoom(), true);
}

void TfwBOWorkSurfaceForm::RefreshClick(TObject*) { LoadDiagramItems(); }

// ---- calendar work surface

TfwBOCalendarWorkSurfaceForm::TfwBOCalendarWorkSurfaceForm(TComponent* AOwner) : TfwBOWorkSurfaceForm(AOwner) {
  DateNavigator = Make<TDateNavigator>(this);
  DateNavigator->SetName(u"DateNavigator");
  DateNavigator->SetParent(pnlExtraControls);
  DateNavigator->SetAlign(alTop);
  DateNavigator->SetColCount(1);
  DateNavigator->SetRowCount(1);
  DateNavigator->SetTabOrder(0);
  DateNavigator->OnSelectionChanged = [this](TObject* S) { DateNavigatorChanged(S); };
  miItemShowHideExtraControls->SetCaption(SfwShowHideExtraControlsAndCalendar);
}

void TfwBOCalendarWorkSurfaceForm::SetSelectedDate(double Value) {
  // Set before the navigator is touched, because changing its selection can call
  // DateNavigatorChanged. That method then finds the day equal to FSelectedDate and does not call
  // back here.
  FSelectedDate = Value;
  DateNavigator->SetDate(Value);
  DateNavigator->SetSelection(Value, Value);
  LoadDiagramItems();
}

void TfwBOCalendarWorkSurfaceForm::DateNavigatorChanged(TObject*) {
  // Single days only: the press that started a range chooses.
  const double Day = std::floor(DateNavigator->SelectionStart());
  if (DateNavigator->SelectionFinish() != DateNavigator->SelectionStart())
    DateNavigator->SetSelection(Day, Day);
  if (Day != std::floor(FSelectedDate)) SetSelectedDate(Day);
}

void TfwBOCalendarWorkSurfaceForm::SelectToday() { SetSelectedDate(std::floor(Clock().Now())); }

void TfwBOCalendarWorkSurfaceForm::SetRefreshAll(TNotifyEvent aRefreshAll) {
  FRefreshAll = std::move(aRefreshAll);
  // Takes over the Refresh entry. The stored handler is tested at each click, so setting an empty
  // one brings back the refresh of this surface alone.
  miRefresh->OnClick = [this](TObject* S) {
    if (FRefreshAll)
      FRefreshAll(S);
    else
      RefreshClick(S);
  };
}

std::u16string TfwBOCalendarWorkSurfaceForm::FormatItemSQL(const std::u16string& aSQL) const {
  return FormatValues(aSQL, TKVRSQLLiterals::DateToSQLStr(FSelectedDate));
}

void TfwBOCalendarWorkSurfaceForm::RunItemResource(const std::u16string& aResName, int32_t) {
  TfwResource* R = ResByName(aResName);
  // The resource receives the selected day as SQL date text, which the base version does not set.
  R->MinDate = TKVRSQLLiterals::DateToSQLStr(FSelectedDate);
  R->SetVariableID(UserClickedID);
  R->Execute(nullptr);
}

void TfwBOCalendarWorkSurfaceForm::AddRecordClick(TObject* Sender) {
  const std::u16string Name = AddItemName(Sender);
  if (!AddDummyRecord(Name)) return;
  TfwBusinessObject* BO = BusObjByName(Name);
  // The dates are filled in only for an object that is visible and stands on a real record;
  // otherwise the record added above stays without them.
  if (BO == nullptr || !DBObject()->TableExists(Name) || !BO->Visible() || BO->ID() <= 0) return;
  TfwLiveQuery* Data = BO->Dataset();
  // The dataset must be in edit mode before its fields can be assigned.
  Data->StartEditing();
  const struct {
    const char16_t* Column;
    double Offset;
  } Columns[] = {{u"DateDone", 0}, {u"DateStart", 0}, {u"DateEnd", 1.0 / 24}, {u"DatePlanned", 0}, {u"DateWanted", 0}};
  // A table gets whichever of these columns it has. DateEnd is set 1/24 of a day after the others,
  // so a new entry that has both a start and an end lasts one hour.
  for (const auto& C : Columns)
    if (DBObject()->FieldExists(Name, C.Column))
      if (TField* F = Data->FindField(C.Column)) F->SetAsDateTime(FSelectedDate + C.Offset);
}

namespace {

struct TWsDateMove {
  std::u16string Table;
  int32_t ID;
  std::u16string Column;
  bool MoveEnd;
};

// Whether the user may change the record: the object's levels and, when only authors edit, authorship.
bool WsUserMayEdit(const std::u16string& aTable, int32_t aID) {
  TfwBusinessObject* BO = BusObjByName(aTable);
  // A table without a business object has no levels to test and counts as editable; ReadOnly on
  // the block is checked separately by the caller.
  if (BO == nullptr) return true;
  const int32_t Level = DBObject()->SecurityLevel();
  // Both levels must be met, the one for seeing the object and the one for editing it.
  if (Level < BO->SecurityLevel() || Level < BO->SecurityLevelEdit) return false;
  TfwLiveQuery* Data = BO->Dataset();
  if (Data == nullptr || !Data->OnlyAuthorEdits() || !DBObject()->FieldExists(aTable, u"AuthorID")) return true;
  TfwQuery* Q = ExecQ();
  Q->CloseUnprepare();
  Q->SetSQLText(FormatValues(u"SELECT AuthorID FROM \"%s\" WHERE ID = :ID", aTable));
  Q->Prepare();
  Q->ParamByName(u"ID")->SetAsInteger(aID);
  Q->Open();
  // A missing row or a NULL author counts as somebody else's record, so under the authors-only
  // rule it cannot be edited.
  const bool Mine = !Q->Eof() && !Q->Fields(0)->IsNull() && Q->Fields(0)->AsInteger() == DBObject()->AuthorID();
  Q->CloseUnprepare();
  return Mine;
}

}  // namespace

void TfwBOCalendarWorkSurfaceForm::ChangeDateClick(TfwItemBlock* aBlock) {
  // The block may sit on another window's diagram. The selection is taken from there, and that
  // window is the one redrawn at the end.
  TDiagram* D = aBlock != nullptr && aBlock->Diagram() != nullptr ? aBlock->Diagram() : Diagram;
  const double NewDate = std::floor(GlobalDialogs()->GetDate(FSelectedDate, SfwPickNewDate));
  std::vector<TWsDateMove> Moves;
  std::u16string PassedOver;
  int32_t Passed = 0, SameDay = 0;
  auto PassOver = [&](const std::u16string& aTable, int32_t aID, const char16_t* aWhy) {
    ++Passed;
    // Compares pointers, not text, so this count depends on callers passing the SfwAlreadyOnDate
    // constant itself.
    if (aWhy == SfwAlreadyOnDate) ++SameDay;
    PassedOver += FormatValues(u"%s %d: %s\r", aTable, aID, std::u16string(aWhy));
  };
  for (int32_t I = 0; I < D->SelectedCount(); ++I) {
    auto* B = dynamic_cast<TfwItemBlock*>(D->Selecteds(I));
    if (B == nullptr || B->IsStackBlock || B->TableName().empty()) continue;
    TWsDateMove M{B->TableName(), B->ID, u"", false};
    // The first column that exists in the table is the one moved, whether or not it holds a value.
    // A table with both DateDone and DateStart therefore has only DateDone changed, and its
    // DateEnd stays too, since that moves only along with DateStart.
    for (const char16_t* Column : {u"DateDone", u"DateStart", u"DatePlanned", u"DateWanted"})
      if (DBObject()->FieldExists(M.Table, Column)) {
        M.Column = Column;
        break;
      }
    if (M.Column.empty()) {
      PassOver(M.Table, M.ID, SfwNoDateColumn);
      continue;
    }
    M.MoveEnd = M.Column == u"DateStart" && DBObject()->FieldExists(M.Table, u"DateEnd");
    // Rights are settled for the whole selection before the transaction starts. WsUserMayEdit may
    // use ExecQ, the same query the update loop below works with.
    if (B->ReadOnly || !WsUserMayEdit(M.Table, M.ID)) {
      PassOver(M.Table, M.ID, SfwNotEditable);
      continue;
    }
    Moves.push_back(M);
  }

  TfwQuery* Q = ExecQ();
  TKVRDatabase* DB = DBObject()->DB();
  int32_t Count = 0;
  std::u16string Failure;
  try {
    // All moves form one transaction. An error in any of them rolls every one back, and the count
    // returns to 0, while records merely passed over do not stop the others.
    DB->StartTransaction(TKVRStringsArray{}, -1);
    try {
      for (const TWsDateMove& M : Moves) {
        const std::u16string Cols =
            FormatValues(u"\"%s\"", M.Column) + (M.MoveEnd ? std::u16string(u", \"DateEnd\"") : std::u16string());
        Q->CloseUnprepare();
        Q->SetSQLText(FormatValues(u"SELECT %s FROM \"%s\" WHERE ID = :ID", Cols, M.Table));
        Q->Prepare();
        Q->ParamByName(u"ID")->SetAsInteger(M.ID);
        Q->Open();
        if (Q->Eof() || Q->Fields(0)->IsNull()) {
          Q->CloseUnprepare();
          PassOver(M.Table, M.ID, SfwNoDateValue);
          continue;
        }
        const double Old = Q->Fields(0)->AsDateTime();
        const bool HasEnd = M.MoveEnd && !Q->Fields(1)->IsNull();
        const double OldEnd = HasEnd ? Q->Fields(1)->AsDateTime() : 0;
        Q->CloseUnprepare();
        // The shift is in whole days, so the time of day is kept: moving 45000.75 to day 45003
        // gives Days = 3 and a new value of 45003.75. DateEnd is shifted by the same amount, which
        // keeps the duration.
        const double Days = NewDate - std::floor(Old);
        if (Days == 0) {
          PassOver(M.Table, M.ID, SfwAlreadyOnDate);
          continue;
        }
        std::u16string Set = FormatValues(u"\"%s\" = :D", M.Column);
        // The :E parameter exists only when this part is added, so the same HasEnd test guards its
        // assignment below. A NULL DateEnd stays NULL.
        if (HasEnd) Set += u", \"DateEnd\" = :E";
        Q->SetSQLText(FormatValues(u"UPDATE \"%s\" SET %s WHERE ID = :ID", M.Table, Set));
        Q->Prepare();
        Q->ParamByName(u"D")->SetAsDateTime(Old + Days);
        if (HasEnd) Q->ParamByName(u"E")->SetAsDateTime(OldEnd + Days);
        Q->ParamByName(u"ID")->SetAsInteger(M.ID);
        Q->ExecSQL();
        Q->CloseUnprepare();
        DBObject()->LogEditHistory(M.Table, u"Edt", -1, M.ID);
        ++Count;
      }
      DB->Commit(true);
    } catch (...) {
      Q->CloseUnprepare();
      // The error may have come from starting or committing the transaction, so there may be none
      // left to roll back.
      if (DB->InTransaction()) DB->Rollback();
      throw;
    }
  } catch (const std::exception& E) {
    Failure = Utf8ToUtf16(E.what());
    Count = 0;
  }
  // This frees and redraws the window's record blocks, aBlock among them, so neither aBlock nor
  // the selection may be used from here on. It runs after a failure too, which brings the blocks
  // back in line with the database.
  if (auto* Window = dynamic_cast<TfwBOWorkSurfaceForm*>(D->Owner())) Window->LoadDiagramItems();
  if (!Failure.empty()) {
    ShowMessage(FormatValues(SfwDateChangeFailed, Failure));
    return;
  }
  // Nothing but records already on the day: the short notice says it.
  if (Count == 0 && SameDay > 0 && SameDay == Passed) {
    ShowTimedMessage(SfwSameDate);
    return;
  }
  // Records passed over are listed with their reasons first, and the number actually changed
  // follows as a timed notice, even when it is 0.
  if (!PassedOver.empty()) ShowMessage(FormatValues(SfwDateChangePassedOver, PassedOver));
  ShowTimedMessage(FormatValues(SfwRecordsUpdated, Count));
}

}  // namespace kvr
