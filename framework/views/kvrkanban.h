// Kanban boards: the records of one business object grouped by status, one board per Status row of the
// object's table and one card (a check-list line carrying the record identity) per record. Ticked cards
// dragged to another board move there and their records take its status, within the object's edit
// rules. Driven by one "Kanban Board" Resources row, whose ObjectProperties hold the "KanbanPanel"
// settings. GUI thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "framework/dialogs/fwguiblocks.h"
#include "framework/shell/fwresourcerunner.h"
#include "platform/ui/uistdctrls.h"

namespace kvr {

class TCheckListBox;
class TMenuItem;
class TfwReadOnlyDBLayout;
class TfwSplitter;
class TfwMemIni;
class TfwPopupMenu;
class TfwQuery;

inline constexpr std::u16string_view SfwKanbanSection = u"KanbanPanel";
inline constexpr std::u16string_view SfwKanbanNoBusObj =
    u"Attempt to assign Kanban Board for BusinessObject: \"%s\" which does not exist\rExiting";
inline constexpr std::u16string_view SfwKanbanNoTableName =
    u"Kanban board created without \"TableName\", attempt to set SQL to populate board failed ERR 3154";
inline constexpr std::u16string_view SfwKanbanHowMany =
    u"How many Boards would you like to put across the Kanban? There are %d boards";
inline constexpr std::u16string_view SfwKanbanBadDisplayScript =
    u"Attempt to create KanbanBoard for BusinessObject \"%s\" failed\rEither display-script has not been "
    u"set, "
    u"or does not contain required text: \rWHERE ID = %%d ";
inline constexpr std::u16string_view SfwKanbanNoCardSQL =
    u"SQL Statement to fill Kanban Status Board List has not been provided, exiting";
inline constexpr std::u16string_view SfwKanbanNoRecord =
    u"Unable to locate BusinessObject \"%s\" with ID %d, sorry";
inline constexpr std::u16string_view SfwKanbanCardsRefused = u"These cards were not moved:\r%s";
inline constexpr std::u16string_view SfwKanbanRefusedLevel =
    u"%d: you do not have adequate security rights to edit this database";
inline constexpr std::u16string_view SfwKanbanRefusedAuthor =
    u"%d: record can only be edited by its original author";
inline constexpr std::u16string_view SfwKanbanRefusedMissing = u"%d: record not found";

// The card SQL of one board from a display script holding "WHERE ID = %d": the condition becomes the
// status (and master) condition; aFilterField, when given (with a master only), adds the current-user
// condition before a trailing ORDER BY. Empty when the script lacks "WHERE ID = %d".
struct TfwKanbanCardSQLOptions {
  std::u16string MasterWhereSQL;
  std::u16string FilterCurrentUserFieldName;
  bool ExcludeCompleteRecords = false;
};
std::u16string KanbanCardSQL(const std::u16string& aDisplayScript, const TfwKanbanCardSQLOptions& aOptions);

// One board: a title bar over the card list, with its popup menu.
class TfwKanbanStatusBoard : public TPanel {
 public:
  // 100 by 200, no status or master; the title bar 26 high in the GUI font, the card list (several lines
  // selectable, dragged automatically) filling the rest; the menu "Add \"%s\" Record" and "Show Record".
  explicit TfwKanbanStatusBoard(TComponent* aOwner);
  std::u16string ClassName() const override { return u"TfwKanbanStatusBoard"; }

  const std::u16string& Title() const { return FTitle; }
  void SetTitle(const std::u16string& Value);
  const std::u16string& TableName() const { return FTableName; }
  // Also captions the first menu item "Add \"<table>\" Record".
  void SetTableName(const std::u16string& Value);
  // The statement ("%d" for the identity) of the read-only summary of the selected card. The first text
  // that is not empty makes the summary layout at the board's bottom, under a splitter; later texts
  // are kept only.
  const std::u16string& SummaryPanelSQLStr() const { return FSummaryPanelSQLStr; }
  void SetSummaryPanelSQLStr(const std::u16string& Value);
  // The summary layout's height, -1 without one; writing sets the height it is made with, or has.
  int32_t SummaryPanelHeight() const;
  void SetSummaryPanelHeight(int32_t Value);
  // Shows the selected card's record in the summary layout (nothing without one or a selection).
  void ShowSummary();

  // Builds the card SQL on first use (a display script without "WHERE ID = %d" says so and keeps none),
  // then fills the list.
  void Execute();
  // Fills the list with the card SQL already built ("SQL Statement ... exiting" without one); the first
  // card is selected and shown in the summary.
  void Refresh();
  // Empties the list and closes the summary's data.
  void Clear();
  // The card SQL, empty until built.
  const std::u16string& SQLStr() const { return FSQLStr; }
  // The record identity of card Index.
  int32_t CardID(int32_t Index) const;

  // The menu's actions and the open-record gesture (double click, Enter).
  void AddRecordClick(TObject* Sender);
  void ShowRecordClick(TObject* Sender);

  TPanel* TitlePanel = nullptr;
  TLabel* TitleLabel = nullptr;
  TCheckListBox* KanbanStatusList = nullptr;
  TfwPopupMenu* KanbanStatusBoardMenu = nullptr;
  TfwSplitter* Splitter = nullptr;
  TfwReadOnlyDBLayout* SummaryLayout = nullptr;
  TMenuItem* miAddRecord = nullptr;
  TMenuItem* miShowRecord = nullptr;
  int32_t StatusID = 0;
  int32_t MasterID = 0;
  std::u16string MasterWhereSQL;
  std::u16string FilterCurrentUserFieldName;
  bool ExcludeCompleteRecords = false;
  TNotifyEvent OnAlignSplitters;

 private:
  std::u16string FTitle;
  std::u16string FTableName;
  std::u16string FSummaryPanelSQLStr;
  int32_t FSummaryPanelHeight = 150;
  std::u16string FSQLStr;
};

// The panel of boards, in rows of HorizontalCount.
class TfwKanbanPanel : public TfwSaveablePanel, public IfwResourceKanbanPanel {
 public:
  // No caption, bevel or tab stop, dragging allowed; placed in aOwner when it is a control; then loads
  // the resource aResourceID (0: none yet).
  TfwKanbanPanel(TComponent* aOwner, int32_t aResourceID);
  ~TfwKanbanPanel() override;
  std::u16string ClassName() const override { return u"TfwKanbanPanel"; }

  // IfwResourceKanbanPanel.
  void SetResourceID(int32_t aID) override;
  void SetRecordID(int32_t aID) override { SetID(aID); }

  int32_t ResourceID() const { return FResourceID; }
  const std::u16string& TableName() const { return FTableName; }
  // Refused with a message box (the name kept as it was) when the table has no business object.
  void SetTableName(const std::u16string& Value);
  int32_t ID() const { return FID; }
  // Raises without a TableName; builds the boards on the first call, then gives each board the master
  // identity (with a master condition) and fills it.
  void SetID(int32_t Value);
  // Fills every board again.
  void Refresh(TObject* Sender);
  // The boards' settings into section "KanbanPanel", stored in the resource's ObjectProperties.
  void SaveSettingsClick(TObject* Sender);
  // Lays the row panels and boards out again for the panel's size.
  void Resized() override;

  // The boards in status order; the row panels by row.
  const std::vector<TfwKanbanStatusBoard*>& Boards() const { return FBoards; }
  const std::vector<TPanel*>& PanelList() const { return FPanelList; }
  // The board of that status name, nullptr for none.
  TfwKanbanStatusBoard* BoardByStatus(const std::u16string& aStatusName) const;

  int32_t HorizontalCount = 0;
  int32_t VerticalCount = 0;
  int32_t CreatingBoardsCounter = 0;
  bool AllowDrag = true;
  bool ExcludeCompleteRecords = false;
  std::u16string FilterCurrentUserFieldName;
  int32_t SummaryPanelHeight = 150;
  std::u16string SummaryPanelSQLStr;
  std::u16string MasterWhereSQL;
  // The identities being dragged and the list they come from.
  std::vector<int32_t> slIDs;
  TCheckListBox* SendingList = nullptr;
  TfwQuery* Q = nullptr;

 private:
  TfwMemIni& MemIni();
  void BuildBoards();
  void LayoutRows();
  void FillBoards();
  void StartCardDrag(TObject* Sender);
  void DropCards(TObject* Sender, TObject* Source);
  void AlignSplitters(TObject* Sender);

  int32_t FResourceID = 0;
  int32_t FID = 0;
  std::u16string FTableName;
  std::vector<TfwKanbanStatusBoard*> FBoards;
  std::map<std::u16string, TfwKanbanStatusBoard*> FKanbanBoardList;
  std::vector<TPanel*> FPanelList;
};

// Registers TfwKanbanPanel under its class name (made with the owner and no resource).
void RegisterKanbanClasses();

}  // namespace kvr
