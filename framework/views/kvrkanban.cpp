/*
 * Shows the records of one table as a kanban board: a check list of cards for each status, from
 * which ticked cards are dragged to another status. The panel takes its table and options from a
 * resource; its first SetID then reads the statuses, builds the boards and copies those options
 * into them, so the options must be in place by then. Every SetID has the boards fill themselves
 * with SQL that each derives once from the business object's display script. A drag runs from
 * StartCardDrag to DropCards through the shared SendingList and slIDs, and DropCards updates the
 * database before it touches the lists.
 */
#include "framework/views/kvrkanban.h"

#include <algorithm>
#include <memory>
#include <set>

#include "engine/sql/kvrsqlbuild.h"
#include "framework/controls/fwpopupmenus.h"
#include "framework/data/fwlivequery.h"
#include "framework/data/fwmemini.h"
#include "framework/data/fwquery.h"
#include "framework/data/fwsystemsettings.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwguiblocks.h"
#include "framework/dialogs/fwstores.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/forms/fwfieldlayouts.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbosecurity.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/shell/fwresources.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiextctrls.h"
#include "platform/ui/uimenus.h"

namespace kvr {

namespace {

// The display script must contain exactly this text, case and spacing included, because
// KanbanCardSQL swaps it for the status condition.
constexpr std::u16string_view KanbanIDCondition = u"WHERE ID = %d";
constexpr int32_t KanbanMaxAcross = 12;
// Where a new summary's splitter goes, above the board's bottom.
constexpr int32_t KanbanSplitterFromBottom = 160;

// The search resumes behind the inserted text, so a To that contains From is not replaced again.
// From must not be empty, since an empty text matches at every position and the loop would not
// end.
std::u16string KanbanReplaceAll(std::u16string Text, std::u16string_view From, std::u16string_view To) {
  for (size_t Pos = Text.find(From); Pos != std::u16string::npos; Pos = Text.find(From, Pos + To.size()))
    Text.replace(Pos, From.size(), To);
  return Text;
}

// Where a trailing ORDER BY starts (one not followed by a closing bracket), else the end.
size_t KanbanOrderByPos(const std::u16string& SQL) {
  // The position is found in the upper-case copy but used on the original, so this relies on
  // upper-casing leaving the length unchanged.
  const std::u16string Upper = UpperCaseStr(SQL);
  const size_t Pos = Upper.rfind(u"ORDER BY");
  if (Pos == std::u16string::npos || Upper.find(u')', Pos) != std::u16string::npos) return SQL.size();
  return Pos;
}

std::u16string KanbanIDList(const std::vector<int32_t>& IDs) {
  std::u16string List;
  for (int32_t ID : IDs) List += (List.empty() ? u"" : u",") + IntToStr(ID);
  return List;
}

}  // namespace

// Turns the script that selects one record by ID into one that selects the cards of a status. The
// %d places stay open for Refresh to fill: with a master condition the master ID comes first and
// the status second, without one there is only the status. For example, "SELECT Name, ID FROM Task
// WHERE ID = %d" without a master becomes "SELECT Name, ID FROM Task", a line break and "WHERE
// StatusID = %d". An empty result means that the script lacks the replaceable condition.
std::u16string KanbanCardSQL(const std::u16string& aDisplayScript, const TfwKanbanCardSQLOptions& aOptions) {
  if (aDisplayScript.find(KanbanIDCondition) == std::u16string::npos) return {};
  std::u16string Condition;
  if (!aOptions.MasterWhereSQL.empty())
    Condition = aOptions.ExcludeCompleteRecords
                    ? aOptions.MasterWhereSQL + u" AND StatusID = %d AND Complete = false "
                    : aOptions.MasterWhereSQL + u"\r AND StatusID = %d";
  else
    Condition = aOptions.ExcludeCompleteRecords ? u"\rWHERE StatusID = %d AND Complete = false "
                                                : u"\rWHERE StatusID = %d";
  std::u16string SQL = KanbanReplaceAll(aDisplayScript, KanbanIDCondition, Condition);
  // The current-user filter joins in only beside a master condition; without one the field name is
  // ignored.
  if (!aOptions.MasterWhereSQL.empty() && !aOptions.FilterCurrentUserFieldName.empty()) {
    // Before a trailing ORDER BY, so that the script stays one statement.
    const std::u16string Filter =
        u"\r AND " + QuoteIdentifier(aOptions.FilterCurrentUserFieldName) + u" = [CurrentUser] ";
    const size_t Pos = KanbanOrderByPos(SQL);
    // With an ORDER BY behind it the filter needs its own closing line break, or the two would
    // share a line; at the end of the script none is added.
    SQL.insert(Pos, Pos < SQL.size() ? Filter + u"\r" : Filter);
  }
  return SQL;
}

// ---- TfwKanbanStatusBoard ----

TfwKanbanStatusBoard::TfwKanbanStatusBoard(TComponent* aOwner) : TPanel(aOwner) {
  SetBounds(0, 0, 100, 200);
  SetBevelOuter(bvNone);
  TitlePanel = Make<TPanel>(this);
  TitlePanel->SetParent(this);
  TitlePanel->SetAlign(alTop);
  TitlePanel->SetHeight(26);
  TitlePanel->Font().SetName(SystemSettings().GUIFontName);
  const int32_t Large = SystemSettingsObject().GUILargeFontSize;
  // A large font size of zero or less counts as not set, and the normal GUI size stands in.
  TitlePanel->Font().SetSize(Large > 0 ? Large : SystemSettings().GUIFontSize);
  TitleLabel = Make<TLabel>(TitlePanel);
  TitleLabel->SetParent(TitlePanel);
  TitleLabel->SetAlign(alClient);
  TitleLabel->Font().Assign(&TitlePanel->Font());
  KanbanStatusList = Make<TCheckListBox>(this);
  KanbanStatusList->SetParent(this);
  KanbanStatusList->SetAlign(alClient);
  // The list frees a card's TIntObject when the item is deleted or cleared. That is why Refresh
  // and DropCards hand their cards over with release() and nothing else deletes them.
  static_cast<TStringList&>(KanbanStatusList->Items()).SetOwnsObjects(true);
  KanbanStatusList->SetMultiSelect(true);
  KanbanStatusList->SetDragMode(dmAutomatic);
  KanbanStatusList->OnDblClick = [this](TObject* Sender) { ShowRecordClick(Sender); };
  KanbanStatusList->OnKeyDown = [this](TObject* Sender, uint16_t& Key, TShiftState) {
    if (Key == VK_RETURN) ShowRecordClick(Sender);
  };
  KanbanStatusList->OnClick = [this](TObject*) { ShowSummary(); };
  // Arrow keys move the selection without a mouse click, so the summary follows on key release,
  // when the new index is in place.
  KanbanStatusList->OnKeyUp = [this](TObject*, uint16_t&, TShiftState) { ShowSummary(); };
  KanbanStatusBoardMenu = Make<TfwPopupMenu>(this);
  // FTableName is still empty here; SetTableName writes the real caption later.
  miAddRecord = KanbanStatusBoardMenu->AddItem(
      FormatValues(u"Add \"%s\" Record", FTableName), [this](TObject* S) { AddRecordClick(S); }, u"", 4,
      true);
  miShowRecord = KanbanStatusBoardMenu->AddItem(
      u"Show Record", [this](TObject* S) { ShowRecordClick(S); }, u"", 16, true);
  SetPopupMenu(KanbanStatusList, KanbanStatusBoardMenu);
}

void TfwKanbanStatusBoard::SetTitle(const std::u16string& Value) {
  FTitle = Value;
  TitleLabel->SetCaption(Value);
}

void TfwKanbanStatusBoard::SetTableName(const std::u16string& Value) {
  FTableName = Value;
  miAddRecord->SetCaption(FormatValues(u"Add \"%s\" Record", Value));
}

// The splitter and the layout are made once, on the first text that is not blank; later calls only
// store the text and leave the existing layout on its old SQL. The layout's name carries
// FTableName, so the table name has to be set first.
void TfwKanbanStatusBoard::SetSummaryPanelSQLStr(const std::u16string& Value) {
  FSummaryPanelSQLStr = Value;
  if (SummaryLayout != nullptr || Trim(Value).empty()) return;
  Splitter = Make<TfwSplitter>(this, alBottom);
  SummaryLayout = Make<TfwReadOnlyDBLayout>(this, u"KanbanBoardROLayout" + FTableName, Value, u"ID");
  SummaryLayout->SetParent(this);
  SummaryLayout->SetID(1);
  // Bottom-aligned before it is sized: the layout comes client-aligned.
  SummaryLayout->SetAlign(alBottom);
  SummaryLayout->SetHeight(FSummaryPanelHeight);
  kvr::SetPopupMenu(SummaryLayout, nullptr);
  // The splitter stands above the layout it sizes.
  Splitter->SetTop(Height() - KanbanSplitterFromBottom);
  Splitter->OnMoved = [this](TObject*) {
    if (OnAlignSplitters) OnAlignSplitters(this);
  };
}

// Returns -1 while there is no summary, which cannot be mistaken for a real height.
int32_t TfwKanbanStatusBoard::SummaryPanelHeight() const {
  return SummaryLayout != nullptr ? SummaryLayout->Height() : -1;
}

// Before the layout exists the height is only remembered, and SetSummaryPanelSQLStr applies it on
// creation. Afterwards an unchanged height is skipped, so the board whose splitter was just moved
// is not sized again.
void TfwKanbanStatusBoard::SetSummaryPanelHeight(int32_t Value) {
  FSummaryPanelHeight = Value;
  if (SummaryLayout != nullptr && SummaryLayout->Height() != Value) SummaryLayout->SetHeight(Value);
}

void TfwKanbanStatusBoard::ShowSummary() {
  const int32_t Index = KanbanStatusList->ItemIndex();
  if (SummaryLayout == nullptr || Index < 0) return;
  const int32_t ID = CardID(Index);
  if (ID > 0) SummaryLayout->SetID(ID);
}

// Returns 0 for an item without a card object. Callers treat IDs of 0 or less as no record.
int32_t TfwKanbanStatusBoard::CardID(int32_t Index) const {
  auto* Card = dynamic_cast<TIntObject*>(KanbanStatusList->Objects(Index));
  return Card != nullptr ? Card->ID : 0;
}

// The SQL is built on the first call and kept, so later changes to MasterWhereSQL,
// FilterCurrentUserFieldName or ExcludeCompleteRecords do not reach it. After a failure FSQLStr
// stays empty, and the next call tries again.
void TfwKanbanStatusBoard::Execute() {
  if (FSQLStr.empty()) {
    TfwBusinessObject* BO = BusObjByName(FTableName);
    const std::u16string Script = BO != nullptr ? BO->GetDisplayScript() : std::u16string();
    FSQLStr = KanbanCardSQL(Script, {MasterWhereSQL, FilterCurrentUserFieldName, ExcludeCompleteRecords});
    if (FSQLStr.empty()) {
      ShowMessage(FormatValues(SfwKanbanBadDisplayScript, FTableName));
      return;
    }
  }
  Refresh();
}

void TfwKanbanStatusBoard::Refresh() {
  if (Trim(FSQLStr).empty()) {
    ShowMessage(std::u16string(SfwKanbanNoCardSQL));
    return;
  }
  TfwQuery* Q = ExecQ();
  // The arguments follow the order of the %d places from KanbanCardSQL. With master 12 and status
  // 3 the script gets 12, then 3; a MasterID below 1 passes the status alone, which fits a script
  // built without a master condition.
  Q->RefreshData(MasterID < 1 ? FormatValues(FSQLStr, StatusID) : FormatValues(FSQLStr, MasterID, StatusID));
  Clear();
  KanbanStatusList->Items().BeginUpdate();
  // The first column gives the card its text and the second its record ID, so a display script
  // with fewer than two columns yields no cards.
  if (Q->Active() && Q->FieldCount() >= 2)
    for (Q->First(); !Q->Eof(); Q->Next()) {
      auto Card = std::make_unique<TIntObject>();
      Card->ID = Q->Fields(1)->AsInteger();
      KanbanStatusList->Items().Add(Q->Fields(0)->AsString(), Card.release());
    }
  KanbanStatusList->Items().EndUpdate();
  Q->CloseUnprepare();
  // Selecting the first card gives the summary something to show. On an empty board it stays
  // blank, as Clear left it.
  if (KanbanStatusList->Count() > 0) {
    KanbanStatusList->SetItemIndex(0);
    ShowSummary();
  }
}

void TfwKanbanStatusBoard::Clear() {
  KanbanStatusList->Items().Clear();
  if (SummaryLayout != nullptr) SummaryLayout->Clear();
}

void TfwKanbanStatusBoard::AddRecordClick(TObject*) {
  TfwBusinessObject* BO = BusObjByName(FTableName);
  if (BO == nullptr) return;
  BO->InsertUnparent();
  // The new record starts in this board's status. A table without a StatusID field just opens the
  // new record.
  if (TField* Field = BO->FindField(u"StatusID")) Field->SetAsInteger(StatusID);
}

void TfwKanbanStatusBoard::ShowRecordClick(TObject*) {
  const int32_t Index = KanbanStatusList->ItemIndex();
  if (Trim(FTableName).empty() || Index < 0) return;
  const int32_t ID = CardID(Index);
  if (ID <= 0) return;
  TfwBusinessObject* BO = BusObjByName(FTableName);
  if (BO == nullptr) {
    ShowMessage(FormatValues(SfwKanbanNoRecord, FTableName, ID));
    return;
  }
  BO->SetParent(nullptr);
  BO->SetID(ID);
  BO->Show();
}

// ---- TfwKanbanPanel ----

TfwKanbanPanel::TfwKanbanPanel(TComponent* aOwner, int32_t aResourceID) : TfwSaveablePanel(aOwner) {
  SetCaption(u"");
  SetBevelOuter(bvNone);
  SetTabStop(false);
  // The ini must be in place before SetResourceID runs, because MemIni casts it by reference and
  // throws if it is of another type.
  SetIni(std::make_unique<TfwMemIni>());
  Q = Make<TfwQuery>(this);
  if (auto* Parent = dynamic_cast<TWinControl*>(aOwner)) SetParent(Parent);
  if (aResourceID > 0) SetResourceID(aResourceID);
}

TfwKanbanPanel::~TfwKanbanPanel() = default;

TfwMemIni& TfwKanbanPanel::MemIni() {
  return dynamic_cast<TfwMemIni&>(Ini());
}

// An unknown table is reported and the previous name stays, so FTableName only ever names a
// business object that was found.
void TfwKanbanPanel::SetTableName(const std::u16string& Value) {
  if (BusObjByName(Value) == nullptr) {
    ShowMessage(FormatValues(SfwKanbanNoBusObj, Value));
    return;
  }
  FTableName = Value;
}

// The settings are read into the panel only, and BuildBoards passes them on. A resource set after
// the boards exist therefore does not change them.
void TfwKanbanPanel::SetResourceID(int32_t aID) {
  FResourceID = aID;
  TfwResource* Res = ResByID(aID);
  SetTableName(Res->TargetTable);
  TfwMemIni& Settings = MemIni();
  Settings.FrameworkSaveType = fstResources;
  Settings.ID = aID;
  Settings.Load();
  const std::u16string Section(SfwKanbanSection);
  HorizontalCount = Settings.ReadInteger(Section, u"HorizontalCount", 0);
  AllowDrag = Settings.ReadBool(Section, u"AllowDrag", true);
  SummaryPanelHeight = Settings.ReadInteger(Section, u"SummaryPanelHeight", 150);
  ExcludeCompleteRecords = Settings.ReadBool(Section, u"ExcludeCompleteRecords", false);
  FilterCurrentUserFieldName = Settings.ReadString(Section, u"FilterCurrentUserFieldName", u"");
  MasterWhereSQL.clear();
  // The constraint from the target table to the link table names the field that points at the
  // master. If it is "ProjectID", the condition becomes WHERE on the quoted field = %d, and the
  // boards show only the master's cards. With no link table, a table linked to itself, no
  // constraint found or a failed query, the condition stays empty and the boards show cards of
  // every master.
  if (!Res->LinkTable.empty() && Res->TargetTable != Res->LinkTable) {
    TfwQuery* X = ExecQ();
    try {
      X->CloseUnprepare();
      X->SetSQLText(
          u"SELECT EnforcingIndex FROM Information.Constraints WHERE TableName = :TableName AND TargetTable "
          u"= "
          u":TargetTable");
      X->ParamByName(u"TableName")->SetAsString(Res->TargetTable);
      X->ParamByName(u"TargetTable")->SetAsString(Res->LinkTable);
      X->Open();
      const std::u16string Index(X->Eof() ? std::u16string_view() : Trim(X->Fields(0)->AsString()));
      if (!Index.empty()) MasterWhereSQL = u" WHERE " + QuoteIdentifier(Index) + u" = %d ";
    } catch (const std::exception& E) {
      DebugTrace(u"Kanban master condition: \"%s\"", Utf8ToUtf16(E.what()));
    }
    X->CloseUnprepare();
  }
  SummaryPanelSQLStr = Res->SQLStr;
}

// The boards are built on the first call and only refilled afterwards. Without a table name there
// are no statuses to look up, hence the exception.
void TfwKanbanPanel::SetID(int32_t Value) {
  FID = Value;
  if (Trim(FTableName).empty()) throw Exception(std::u16string(SfwKanbanNoTableName));
  if (FBoards.empty()) BuildBoards();
  FillBoards();
}

void TfwKanbanPanel::FillBoards() {
  for (TfwKanbanStatusBoard* Board : FBoards) {
    // The master ID goes only to boards whose SQL has a place for it; otherwise MasterID stays as
    // it was and the status is the sole argument.
    if (!MasterWhereSQL.empty()) Board->MasterID = FID;
    Board->Execute();
  }
}

void TfwKanbanPanel::Refresh(TObject*) {
  SetID(FID);
}

TfwKanbanStatusBoard* TfwKanbanPanel::BoardByStatus(const std::u16string& aStatusName) const {
  const auto It = FKanbanBoardList.find(aStatusName);
  return It != FKanbanBoardList.end() ? It->second : nullptr;
}

void TfwKanbanPanel::BuildBoards() {
  FKanbanBoardList.clear();
  struct TStatusRow {
    int32_t ID;
    std::u16string Name;
  };
  // The rows are collected before any board is made, because their number goes into the question
  // to the user and decides how many row panels are needed.
  std::vector<TStatusRow> Rows;
  Q->CloseUnprepare();
  Q->SetSQLText(
      u"SELECT ID, FullName FROM Status WHERE UPPER(LinkTable) = UPPER(:TableName) ORDER BY FullName");
  Q->ParamByName(u"TableName")->SetAsString(FTableName);
  Q->Open();
  for (Q->First(); !Q->Eof(); Q->Next())
    Rows.push_back({Q->Fields(0)->AsInteger(), Q->Fields(1)->AsString()});
  Q->CloseUnprepare();
  CreatingBoardsCounter = static_cast<int32_t>(Rows.size());
  // A count of zero or less means not chosen yet, so the user is asked. SaveSettingsClick stores
  // the answer, and a saved count spares the question next time.
  if (HorizontalCount <= 0)
    HorizontalCount = GlobalDialogs()->GetIntegerFromUser(
        FormatValues(SfwKanbanHowMany, CreatingBoardsCounter), 3, KanbanMaxAcross, 1);
  HorizontalCount = std::clamp(HorizontalCount, 1, KanbanMaxAcross);
  // Rounds up so that a part-filled last row gets a panel: 7 statuses at 3 across give (7 + 2) / 3
  // = 3 rows. With no statuses one row remains.
  VerticalCount = std::max(1, (CreatingBoardsCounter + HorizontalCount - 1) / HorizontalCount);
  for (int32_t Row = 0; Row < VerticalCount; ++Row) {
    auto* RowPanel = Make<TPanel>(this);
    RowPanel->SetParent(this);
    RowPanel->SetBevelOuter(bvNone);
    RowPanel->SetCaption(u"");
    FPanelList.push_back(RowPanel);
  }
  for (const TStatusRow& Status : Rows) {
    const int32_t Number = static_cast<int32_t>(FBoards.size()) + 1;
    auto* Board = Make<TfwKanbanStatusBoard>(this);
    Board->SetTitle(Status.Name);
    Board->SetTableName(FTableName);
    Board->MasterWhereSQL = MasterWhereSQL;
    Board->KanbanStatusBoardMenu->AddItem(
        u"Refresh Data", [this](TObject* S) { Refresh(S); }, u"", 48, true);
    Board->KanbanStatusBoardMenu->AddSpacer();
    Board->KanbanStatusBoardMenu->AddItem(
        u"Save Settings", [this](TObject* S) { SaveSettingsClick(S); }, u"", 60, true);
    Board->StatusID = Status.ID;
    Board->ExcludeCompleteRecords = ExcludeCompleteRecords;
    Board->FilterCurrentUserFieldName = FilterCurrentUserFieldName;
    Board->OnAlignSplitters = [this](TObject* S) { AlignSplitters(S); };
    // If two statuses share a name, BoardByStatus finds the later one, while FBoards keeps both.
    FKanbanBoardList[Status.Name] = Board;
    if (!SummaryPanelSQLStr.empty()) {
      // The height goes first because the next call creates the layout with it.
      Board->SetSummaryPanelHeight(SummaryPanelHeight);
      Board->SetSummaryPanelSQLStr(SummaryPanelSQLStr);
    }
    if (AllowDrag) {
      TCheckListBox* List = Board->KanbanStatusList;
      List->OnStartDrag = [this](TObject* Sender) { StartCardDrag(Sender); };
      // With no card ticked slIDs is empty and every target refuses the drag. A check list from
      // elsewhere may pass here, but DropCards turns it away.
      List->OnDragOver = [this](TObject*, TObject* Source, int32_t, int32_t, TDragState, bool& Accept) {
        Accept = dynamic_cast<TCheckListBox*>(Source) != nullptr && !slIDs.empty();
      };
      List->OnDragDrop = [this](TObject* Sender, TObject* Source, int32_t, int32_t) {
        DropCards(Sender, Source);
      };
    } else {
      // The board's constructor switched automatic dragging on, so it has to be switched off again
      // here.
      Board->KanbanStatusList->SetDragMode(dmManual);
    }
    // Board numbers start at 1: at 3 across, boards 1 to 3 give row 0 and board 4 gives row 1.
    Board->SetParent(FPanelList[static_cast<size_t>((Number - 1) / HorizontalCount)]);
    // One board of a full row fills the space the others leave, which also absorbs the remainder
    // of the width division. At 4 across, boards 1 and 2 go left, 3 takes the rest and 4 goes
    // right; at 2 across, board 1 takes the rest and 2 goes right.
    if (HorizontalCount == 1 || Number % HorizontalCount == HorizontalCount - 1)
      Board->SetAlign(alClient);
    else if (Number % HorizontalCount == 0)
      Board->SetAlign(alRight);
    else
      Board->SetAlign(alLeft);
    FBoards.push_back(Board);
  }
  LayoutRows();
}

// The last row sits at the bottom, the one before it fills the middle and the earlier ones stack
// from the top; 4 rows are top, top, client, bottom. The client row takes up the rounding: a
// height of 700 in 3 rows gives 233 each and one pixel over. Before the boards are built there is
// nothing to lay out, though Resized may already call this.
void TfwKanbanPanel::LayoutRows() {
  if (FPanelList.empty()) return;
  const int32_t Rows = static_cast<int32_t>(FPanelList.size());
  const int32_t RowHeight = std::max(1, ClientHeight() / Rows);
  for (int32_t Row = 0; Row < Rows; ++Row) {
    TPanel* RowPanel = FPanelList[static_cast<size_t>(Row)];
    if (Rows == 1)
      RowPanel->SetAlign(alClient);
    else if (Row < Rows - 2)
      RowPanel->SetAlign(alTop);
    else if (Row == Rows - 2)
      RowPanel->SetAlign(alClient);
    else
      RowPanel->SetAlign(alBottom);
    if (Rows > 1) RowPanel->SetHeight(RowHeight);
  }
  const int32_t BoardWidth = std::max(1, ClientWidth() / std::max(1, HorizontalCount));
  for (TfwKanbanStatusBoard* Board : FBoards) Board->SetWidth(BoardWidth);
}

void TfwKanbanPanel::Resized() {
  TfwSaveablePanel::Resized();
  LayoutRows();
}

// The height of the moved board becomes the panel's own, which keeps all summaries level and is
// what SaveSettingsClick stores.
void TfwKanbanPanel::AlignSplitters(TObject* Sender) {
  if (auto* Moved = dynamic_cast<TfwKanbanStatusBoard*>(Sender))
    SummaryPanelHeight = Moved->SummaryPanelHeight();
  for (TfwKanbanStatusBoard* Board : FBoards) Board->SetSummaryPanelHeight(SummaryPanelHeight);
}

// The ticked cards travel, not the selected ones. Their IDs are fixed here, at the start of the
// drag.
void TfwKanbanPanel::StartCardDrag(TObject* Sender) {
  slIDs.clear();
  SendingList = dynamic_cast<TCheckListBox*>(Sender);
  if (SendingList == nullptr) return;
  for (int32_t I = 0; I < SendingList->Count(); ++I)
    if (SendingList->Checked(I))
      if (auto* Card = dynamic_cast<TIntObject*>(SendingList->Objects(I))) slIDs.push_back(Card->ID);
}

void TfwKanbanPanel::DropCards(TObject* Sender, TObject* Source) {
  auto* Target = dynamic_cast<TCheckListBox*>(Sender);
  // Only a drop from the list that began this drag counts. This also guarantees at least one ID,
  // so the IN list of the query below is never empty.
  if (Target == nullptr || SendingList == nullptr || Source != SendingList || slIDs.empty()) return;
  TfwKanbanStatusBoard* TargetBoard = nullptr;
  for (TfwKanbanStatusBoard* Board : FBoards)
    if (Board->KanbanStatusList == Target) TargetBoard = Board;
  if (TargetBoard == nullptr) return;

  // Each record passes the business object's edit rules before any moves; refused cards stay put.
  std::vector<int32_t> Moving;
  std::vector<std::u16string> Refusals;
  TfwBusinessObject* BO = BusObjByName(FTableName);
  const bool LevelOK = BO != nullptr && UserMayStartEditing(*BO);
  bool AuthorOnly = false;
  if (LevelOK) {
    TfwLiveQuery* Live = BO->Dataset();
    if (Live != nullptr) {
      Live->Constraints();
      AuthorOnly = Live->OnlyAuthorEdits();
    }
  }
  std::map<int32_t, int32_t> Authors;
  bool HasAuthor = false;
  if (LevelOK) {
    TfwQuery* X = ExecQ();
    // The quotes in the search text make it match the whole field name, so a field such as
    // "CoAuthorID" does not count. Without an AuthorID field no author check is made.
    HasAuthor = AuthorOnly &&
                DBObject()->TableFieldNamesList(FTableName).find(u"\"AuthorID\"") != std::u16string::npos;
    // Reading the records again shows which still exist: an ID that does not come back, say
    // because it was deleted after the board was filled, is refused as missing. Without an author
    // check the value 0 merely marks the record as found.
    X->RefreshData(u"SELECT ID" + std::u16string(HasAuthor ? u", AuthorID" : u"") + u" FROM " +
                   QuoteIdentifier(FTableName) + u" WHERE ID IN (" + KanbanIDList(slIDs) + u")");
    if (X->Active())
      for (X->First(); !X->Eof(); X->Next())
        Authors[X->Fields(0)->AsInteger()] = HasAuthor ? X->Fields(1)->AsInteger() : 0;
    X->CloseUnprepare();
  }
  for (int32_t ID : slIDs) {
    if (!LevelOK)
      Refusals.push_back(FormatValues(SfwKanbanRefusedLevel, ID));
    else if (Authors.find(ID) == Authors.end())
      Refusals.push_back(FormatValues(SfwKanbanRefusedMissing, ID));
    else if (HasAuthor && Authors[ID] != DBObject()->AuthorID())
      Refusals.push_back(FormatValues(SfwKanbanRefusedAuthor, ID));
    else
      Moving.push_back(ID);
  }

  // All permitted cards change status in one statement, so they share one result. If every card
  // was refused, nothing is sent.
  if (!Moving.empty()) {
    const std::u16string Result =
        ExecSQL(FormatValues(u" UPDATE %s SET StatusID = %d WHERE ID IN (%s) ", QuoteIdentifier(FTableName),
                             TargetBoard->StatusID, KanbanIDList(Moving)));
    // Success reads "SQL Executed OK", with the row count after it when rows changed.
    if (!Result.starts_with(u"SQL Executed OK")) {
      // The statement failed: no card moves.
      for (int32_t ID : Moving) Refusals.push_back(IntToStr(ID) + u": " + Result);
      Moving.clear();
    }
  }
  // Taken after a failed update has emptied Moving, so those cards count as refused below and keep
  // their ticks.
  const std::set<int32_t> Moved(Moving.begin(), Moving.end());
  for (int32_t ID : Moving) {
    for (int32_t I = 0; I < SendingList->Count(); ++I) {
      auto* Card = dynamic_cast<TIntObject*>(SendingList->Objects(I));
      if (Card == nullptr || Card->ID != ID) continue;
      const std::u16string Text = SendingList->Items().Strings(I);
      // Deleting the item frees its card object, so the target gets a new one with the same ID,
      // and the text is read before the deletion. A card dropped on its own list moves to the end
      // by the same steps.
      auto Copy = std::make_unique<TIntObject>();
      Copy->ID = ID;
      SendingList->Items().Delete(I);
      Target->Items().Add(Text, Copy.release());
      break;
    }
    DBObject()->LogEditHistory(FTableName, u"EDT", TargetBoard->StatusID, ID);
  }
  // Ticks follow positions: every card leaves the drop unticked except the refused ones, which keep theirs.
  for (TCheckListBox* List : {SendingList, Target})
    for (int32_t I = 0; I < List->Count(); ++I) {
      auto* Card = dynamic_cast<TIntObject*>(List->Objects(I));
      // Refused means dragged but not moved. If 5, 7 and 9 were dragged and 7 was refused, only 7
      // stays ticked, ready for another try; ticks on cards that took no part are cleared.
      const bool Refused = Card != nullptr && Moved.count(Card->ID) == 0 &&
                           std::find(slIDs.begin(), slIDs.end(), Card->ID) != slIDs.end();
      List->SetChecked(I, Refused);
    }
  // The drag ends here, so another drop does nothing until StartCardDrag runs again.
  SendingList = nullptr;
  slIDs.clear();
  if (!Refusals.empty()) {
    std::u16string Lines;
    for (const std::u16string& Line : Refusals) Lines += (Lines.empty() ? u"" : u"\r") + Line;
    ShowMessage(FormatValues(SfwKanbanCardsRefused, Lines));
  }
}

void TfwKanbanPanel::SaveSettingsClick(TObject*) {
  TfwSaveablePanel::SaveSettings();
  TfwMemIni& Settings = MemIni();
  const std::u16string Section(SfwKanbanSection);
  Settings.WriteInteger(Section, u"HorizontalCount", HorizontalCount);
  Settings.WriteInteger(Section, u"SummaryPanelHeight", SummaryPanelHeight);
  Settings.WriteBool(Section, u"AllowDrag", AllowDrag);
  Settings.WriteBool(Section, u"ExcludeCompleteRecords", ExcludeCompleteRecords);
  Settings.WriteString(Section, u"FilterCurrentUserFieldName", FilterCurrentUserFieldName);
  // Set again right before Save, so the values go to the same resource that SetResourceID loaded
  // them from.
  Settings.FrameworkSaveType = fstResources;
  Settings.ID = FResourceID;
  Settings.Save();
}

void RegisterKanbanClasses() {
  // A panel made by class name starts with resource 0, so it has no table or settings yet. It
  // needs SetResourceID or SetTableName before SetID, which throws otherwise.
  RegisterClass(fwKanbanPanelClass, [](TComponent* Owner) -> std::unique_ptr<TComponent> {
    return std::make_unique<TfwKanbanPanel>(Owner, 0);
  });
}

}  // namespace kvr
