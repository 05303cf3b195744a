/*
 * Checks the card SQL built from a display script, then drives whole panels on the fixture's form:
 * laying out boards, dragging ticked cards and using the popup menu. The fixture refills Tasks
 * before each test and records what goes through DBHooks().ExecData, so a drop is judged by the
 * cards on the boards, the recorded SQL and the rows read back. Resources rows and business
 * objects are set up once for the suite, so tests that change them put them back. Expected
 * messages and modal answers are queued before the action that raises them.
 */
#include "framework/views/kvrkanban.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/controls/fwpopupmenus.h"
#include "framework/data/fwlivequery.h"
#include "framework/dialogs/uFrameworkDialogs.h"
#include "platform/ui/uiextctrls.h"
#include "tests/framework/views/kvrkanban_fixture.h"

namespace kvr::test {
namespace {

using KanbanPanelTest = KanbanDBTest;

// The script's identity condition gives way to the status condition. With a master, the master
// condition comes first and the status is joined by AND, so the two %d stand in the order master
// ID, status ID. The \r characters are part of the compared text.
TEST(KanbanCardSQLTest, ConditionFollowsMasterAndCompletion) {
  const std::u16string Script = u"SELECT Title, ID FROM Tasks WHERE ID = %d";
  const std::u16string Master = u" WHERE \"ProjectsID\" = %d ";
  struct TCase {
    bool WithMaster, Exclude;
    std::u16string Expected;
  } Cases[] = {
      {false, false, u"SELECT Title, ID FROM Tasks \rWHERE StatusID = %d"},
      {false, true, u"SELECT Title, ID FROM Tasks \rWHERE StatusID = %d AND Complete = false "},
      {true, false, u"SELECT Title, ID FROM Tasks  WHERE \"ProjectsID\" = %d \r AND StatusID = %d"},
      {true, true,
       u"SELECT Title, ID FROM Tasks  WHERE \"ProjectsID\" = %d  AND StatusID = %d AND Complete = false "},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::to_string(C.WithMaster) + "/" + std::to_string(C.Exclude));
    EXPECT_EQ(U8(KanbanCardSQL(Script, {C.WithMaster ? Master : u"", u"", C.Exclude})), U8(C.Expected));
  }
  // The user filter lands before a trailing ORDER BY, and only with a master.
  EXPECT_EQ(
      U8(KanbanCardSQL(Script + u" ORDER BY Title", {Master, u"OwnerID", false})),
      U8(u"SELECT Title, ID FROM Tasks  WHERE \"ProjectsID\" = %d \r AND StatusID = %d \r AND \"OwnerID\" = "
         u"[CurrentUser] \rORDER BY Title"));
  // With no ORDER BY to stay in front of, the user filter goes to the very end, so no space
  // precedes its \r.
  EXPECT_EQ(
      U8(KanbanCardSQL(Script, {Master, u"OwnerID", false})),
      U8(u"SELECT Title, ID FROM Tasks  WHERE \"ProjectsID\" = %d \r AND StatusID = %d\r AND \"OwnerID\" = "
         u"[CurrentUser] "));
  EXPECT_EQ(U8(KanbanCardSQL(Script, {u"", u"OwnerID", false})),
            U8(u"SELECT Title, ID FROM Tasks \rWHERE StatusID = %d"));
  // The identity condition is matched by case: "id" is not found, and the result is an empty
  // string rather than the script unchanged.
  EXPECT_TRUE(KanbanCardSQL(u"SELECT Title, ID FROM Tasks WHERE id = %d", {}).empty());
}

// Board I, counted from 0, goes to row I / 2, so five boards need three rows. The fixture inserts
// the Status rows out of order and links one to 'tasks' in lower case; the boards still come in
// FullName order with none missing.
TEST_F(KanbanPanelTest, FiveStatusesTwoAcrossGiveRowsOfTwoTwoAndOne) {
  TfwKanbanPanel* Panel = NewPanel(u"Task Board");
  ASSERT_EQ(Panel->Boards().size(), 5u);
  EXPECT_EQ(Panel->HorizontalCount, 2);
  EXPECT_EQ(Panel->CreatingBoardsCounter, 5);
  ASSERT_EQ(Panel->PanelList().size(), 3u);
  const int32_t Rows[] = {0, 0, 1, 1, 2};
  // The first board of a row takes the remaining space and the second docks right, which lets a
  // lone last board fill its row.
  const TAlign Aligns[] = {alClient, alRight, alClient, alRight, alClient};
  for (size_t I = 0; I < 5; ++I) {
    TfwKanbanStatusBoard* Board = Panel->Boards()[I];
    SCOPED_TRACE(U8(Board->Title()));
    EXPECT_EQ(Board->Title(), kanban::StatusNames[I]);
    EXPECT_EQ(Board->Parent(), Panel->PanelList()[static_cast<size_t>(Rows[I])]);
    EXPECT_EQ(Board->Align(), Aligns[I]);
    EXPECT_EQ(Board->StatusID, StatusID(kanban::StatusNames[I]));
    EXPECT_EQ(Panel->BoardByStatus(kanban::StatusNames[I]), Board);
  }
  // Board 5 alone fills its row; the others take half of theirs.
  TPanel* Last = Panel->PanelList()[2];
  EXPECT_EQ(Panel->Boards()[4]->Width(), Last->ClientWidth());
  EXPECT_EQ(Panel->Boards()[1]->Width(), Panel->ClientWidth() / 2);
  EXPECT_EQ(Cards(*Panel->Boards()[2]),
            (std::vector<std::string>{"Paint fence:11", "Fix gate:12", "Order seed:13"}));
  EXPECT_EQ(Cards(*Panel->Boards()[0]), (std::vector<std::string>{"Plan rows:14"}));
  // The board keeps its SQL with %d still open. The script's own ORDER BY survives behind the new
  // condition, which is why the cards above come in ID order.
  EXPECT_EQ(U8(Panel->Boards()[0]->SQLStr()),
            "SELECT Title, ID FROM Tasks \rWHERE StatusID = %d ORDER BY ID");
  EXPECT_EQ(U8(Panel->Boards()[0]->miAddRecord->Caption()), "Add \"Tasks\" Record");
  Screenshot(Panel, "kanban_panel");
}

// "Ask Board" has NULL ObjectProperties, so there is no count to read and the question comes up
// while NewPanel runs. The handler has to be in place before that.
TEST_F(KanbanPanelTest, NoStoredCountAsksHowManyAcross) {
  ExpectModal<TfwSpinEditForm>([](TfwSpinEditForm& F) {
    EXPECT_EQ(U8(F.Caption()), "How many Boards would you like to put across the Kanban? There are 5 boards");
    EXPECT_EQ(F.IntegerValue(), 3);
    EXPECT_EQ(F.MinValue(), 1);
    EXPECT_EQ(F.MaxValue(), 12);
    // One across differs from the proposed 3, so the five single-board rows below can only come
    // from the answer.
    F.SetIntegerValue(1);
    F.SetModalResult(mrOk);
  });
  TfwKanbanPanel* Panel = NewPanel(u"Ask Board");
  EXPECT_EQ(Panel->HorizontalCount, 1);
  ASSERT_EQ(Panel->PanelList().size(), 5u);
  for (TfwKanbanStatusBoard* Board : Panel->Boards()) {
    EXPECT_EQ(Board->Align(), alClient);
    EXPECT_EQ(Board->Width(), static_cast<TPanel*>(Board->Parent())->ClientWidth());
  }
  // Only "Save Settings" stores the answer.
  EXPECT_EQ(Scalar(u"SELECT COALESCE(ObjectProperties, '-') FROM Resources WHERE Name = 'Ask Board'"), "-");
}

// The script of Notes has no WHERE at all. Its one status still gets a board, but with empty SQL
// and no cards.
TEST_F(KanbanPanelTest, DisplayScriptWithoutIdentityConditionSaysSoAtEveryFill) {
  const std::u16string Message =
      u"Attempt to create KanbanBoard for BusinessObject \"Notes\" failed\rEither display-script has not "
      u"been set, "
      u"or does not contain required text: \rWHERE ID = %d ";
  ScriptedDialogs().Expect(dkMessage, Message);
  TfwKanbanPanel* Panel = NewPanel(u"Note Board");
  ASSERT_EQ(Panel->Boards().size(), 1u);
  EXPECT_EQ(Panel->Boards()[0]->KanbanStatusList->Count(), 0);
  EXPECT_TRUE(Panel->Boards()[0]->SQLStr().empty());
  // One expectation answers one message; the refill tries the script again and needs its own.
  ScriptedDialogs().Expect(dkMessage, Message);
  Panel->Refresh(nullptr);
}

TEST_F(KanbanPanelTest, TickedCardsDraggedMoveInOneStatementWithHistory) {
  TfwKanbanPanel* Panel = NewPanel(u"Task Board");
  TfwKanbanStatusBoard* Doing = Panel->Boards()[2];
  TfwKanbanStatusBoard* Review = Panel->Boards()[3];
  // Ticking by mouse covers the check box hit area as well; later tests call SetChecked directly.
  ClickAt(Doing->KanbanStatusList, CheckBoxPoint(Doing->KanbanStatusList, 0));
  ClickAt(Doing->KanbanStatusList, CheckBoxPoint(Doing->KanbanStatusList, 1));
  ASSERT_TRUE(Doing->KanbanStatusList->Checked(0));
  DragTo(Doing->KanbanStatusList, Review->KanbanStatusList, TPoint{20, 20});
  EXPECT_EQ(Cards(*Doing), (std::vector<std::string>{"Order seed:13"}));
  EXPECT_EQ(Cards(*Review), (std::vector<std::string>{"Paint fence:11", "Fix gate:12"}));
  const std::string ReviewID = std::to_string(Review->StatusID);
  // SetUp clears the list before hooking the runner, so the single entry is the drop's own UPDATE,
  // covering both cards. The history rows checked below do not show up here.
  ASSERT_EQ(Statements.size(), 1u);
  EXPECT_EQ(Statements[0], " UPDATE \"Tasks\" SET StatusID = " + ReviewID + " WHERE ID IN (11,12) ");
  EXPECT_EQ(
      Scalar(u"SELECT COUNT(*) FROM Tasks WHERE ID IN (11, 12) AND StatusID = " + Utf8ToUtf16(ReviewID)),
      "2");
  EXPECT_EQ(Scalar(u"SELECT StatusID FROM Tasks WHERE ID = 13"), std::to_string(Doing->StatusID));
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM EditHistory WHERE LinkTable = 'Tasks' AND ChangeType = 'EDT' AND "
                   u"LinkID IN (11, 12) AND StatusID = " +
                   Utf8ToUtf16(ReviewID)),
            "2");
  // The panel's list of dragged IDs is empty again after the drop, so nothing carries over into
  // the next drag.
  EXPECT_EQ(Panel->slIDs.size(), 0u);
}

TEST_F(KanbanPanelTest, DropRefusesCardsTheEditRulesForbid) {
  TfwKanbanPanel* Panel = NewPanel(u"Task Board");
  TfwBusinessObject& Tasks = *BusObjByName(u"Tasks", true);
  TfwKanbanStatusBoard* Doing = Panel->Boards()[2];
  TfwKanbanStatusBoard* Done = Panel->Boards()[4];
  // Only authors may edit: card 13 belongs to another user and goes back ticked, 12 moves.
  Tasks.Dataset()->Constraints();
  Tasks.Dataset()->SetOnlyAuthorEdits(true);
  // Rows count from 0: row 1 is card 12 of the test user, row 2 is card 13 of user 2.
  Doing->KanbanStatusList->SetChecked(1, true);
  Doing->KanbanStatusList->SetChecked(2, true);
  ScriptedDialogs().Expect(
      dkMessage, u"These cards were not moved:\r13: record can only be edited by its original author");
  DragTo(Doing->KanbanStatusList, Done->KanbanStatusList, TPoint{20, 20});
  EXPECT_EQ(Cards(*Doing), (std::vector<std::string>{"Paint fence:11", "Order seed:13"}));
  // Card 13 kept its tick but moved up from row 2 to row 1, because card 12 left the list.
  EXPECT_TRUE(Doing->KanbanStatusList->Checked(1));
  EXPECT_FALSE(Doing->KanbanStatusList->Checked(0));
  EXPECT_EQ(Cards(*Done), (std::vector<std::string>{"Fix gate:12"}));
  ASSERT_EQ(Statements.size(), 1u);
  EXPECT_NE(Statements[0].find("WHERE ID IN (12) "), std::string::npos);
  EXPECT_EQ(Scalar(u"SELECT StatusID FROM Tasks WHERE ID = 13"), std::to_string(Doing->StatusID));
  // Lifted before the next part, so that the security level alone is the reason for the refusal
  // there.
  Tasks.Dataset()->SetOnlyAuthorEdits(false);

  // Above the user's edit level nothing moves and nothing runs.
  const int32_t Level = Tasks.SecurityLevelEdit;
  Tasks.SecurityLevelEdit = 60;
  Statements.clear();
  ScriptedDialogs().Expect(dkMessage,
                           u"These cards were not moved:\r11: you do not have adequate security rights to "
                           u"edit this database");
  // The refused card 13 is still ticked from the first drop. Unticking it leaves card 11 as the
  // only one tried, matching the single line of the message.
  Doing->KanbanStatusList->SetChecked(1, false);
  Doing->KanbanStatusList->SetChecked(0, true);
  DragTo(Doing->KanbanStatusList, Done->KanbanStatusList, TPoint{20, 20});
  Tasks.SecurityLevelEdit = Level;
  EXPECT_TRUE(Statements.empty());
  EXPECT_EQ(Cards(*Doing), (std::vector<std::string>{"Paint fence:11", "Order seed:13"}));
}

// A drag carries the ticked cards, not the one under the mouse, so without ticks it runs no
// statement.
TEST_F(KanbanPanelTest, UntickedDragMovesNothing) {
  TfwKanbanPanel* Panel = NewPanel(u"Task Board");
  TfwKanbanStatusBoard* Doing = Panel->Boards()[2];
  DragTo(Doing->KanbanStatusList, Panel->Boards()[3]->KanbanStatusList, TPoint{20, 20});
  EXPECT_EQ(Doing->KanbanStatusList->Count(), 3);
  EXPECT_TRUE(Statements.empty());
}

TEST_F(KanbanPanelTest, FailedUpdateMovesNoCard) {
  TfwKanbanPanel* Panel = NewPanel(u"Task Board");
  TfwKanbanStatusBoard* Doing = Panel->Boards()[2];
  // The runner reports failure by returning a text, not by throwing. This replaces the recording
  // hook, so Statements stays empty here whatever runs; TearDown removes the hook.
  DBHooks().ExecData = [](const std::u16string&) {
    return std::u16string(u"\"ExecData\" SQL execution raised an error: locked");
  };
  Doing->KanbanStatusList->SetChecked(0, true);
  ScriptedDialogs().Expect(
      dkMessage, u"These cards were not moved:\r11: \"ExecData\" SQL execution raised an error: locked");
  DragTo(Doing->KanbanStatusList, Panel->Boards()[3]->KanbanStatusList, TPoint{20, 20});
  // The card stays, still ticked, and no history is written: both the move on screen and the
  // history depend on the UPDATE succeeding.
  EXPECT_EQ(Doing->KanbanStatusList->Count(), 3);
  EXPECT_TRUE(Doing->KanbanStatusList->Checked(0));
  EXPECT_EQ(Panel->Boards()[3]->KanbanStatusList->Count(), 0);
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM EditHistory WHERE LinkTable = 'Tasks' AND ChangeType = 'EDT'"),
            "0");
}

TEST_F(KanbanPanelTest, SaveSettingsWritesTheFiveKeys) {
  TfwKanbanPanel* Panel = NewPanel(u"Task Board");
  // Set on the panel only, as the stored settings hold just HorizontalCount. Saving must write all
  // five keys, including those with default or empty values.
  Panel->SummaryPanelHeight = 120;
  ASSERT_TRUE(RightClick(Panel->Boards()[1]->KanbanStatusList, u"Save Settings"));
  const std::string Stored = Scalar(u"SELECT ObjectProperties FROM Resources WHERE Name = 'Task Board'");
  for (const char* Line : {"HorizontalCount=2", "SummaryPanelHeight=120", "AllowDrag=1",
                           "ExcludeCompleteRecords=0", "FilterCurrentUserFieldName="})
    EXPECT_NE(Stored.find(Line), std::string::npos) << Line << " in " << Stored;
  EXPECT_NE(Stored.find("[KanbanPanel]"), std::string::npos);
  // The Resources row outlives this test, so the fixture's settings are restored for the others
  // that use "Task Board".
  Run(u"UPDATE Resources SET ObjectProperties = '[KanbanPanel]\nHorizontalCount=2\n' WHERE Name = 'Task "
      u"Board'");
}

TEST_F(KanbanPanelTest, AddRecordStartsOneInTheBoardsStatus) {
  TfwKanbanPanel* Panel = NewPanel(u"Task Board");
  TfwKanbanStatusBoard* Review = Panel->Boards()[3];
  ASSERT_TRUE(RightClick(Review->KanbanStatusList, u"Add \"Tasks\" Record"));
  TfwBusinessObject& Tasks = *BusObjByName(u"Tasks", true);
  EXPECT_EQ(Tasks.State(), dsInsert);
  ASSERT_NE(Tasks.FindField(u"StatusID"), nullptr);
  EXPECT_EQ(Tasks.FindField(u"StatusID")->AsInteger(), Review->StatusID);
  // The new record was only started, never posted. Cancelling takes the shared business object out
  // of insert state.
  Tasks.Cancel();
}

TEST_F(KanbanPanelTest, MasterTableLimitsTheCardsToItsRecord) {
  TfwKanbanPanel* Panel = NewPanel(u"Job Board", 2);
  EXPECT_EQ(U8(Panel->MasterWhereSQL), " WHERE \"FarmersID\" = %d ");
  ASSERT_EQ(Panel->Boards().size(), 2u);
  TfwKanbanStatusBoard* Waiting = Panel->Boards()[0];
  EXPECT_EQ(Waiting->MasterID, 2);
  EXPECT_EQ(U8(Waiting->SQLStr()),
            "SELECT Title, ID FROM Jobs  WHERE \"FarmersID\" = %d  AND StatusID = %d AND Complete = false ");
  // The completed job of farmer 2 and the job of farmer 3 stay off the board.
  EXPECT_EQ(Cards(*Waiting), (std::vector<std::string>{"Mend roof:21"}));
  // A new master ID refills the existing boards, so the Waiting pointer stays usable. Farmer 3 has
  // only job 22.
  Panel->SetID(3);
  EXPECT_EQ(Cards(*Waiting), (std::vector<std::string>{"Dig well:22"}));
}

// Running the resource returns a panel that is already parented and filled, without the test
// calling SetID.
TEST_F(KanbanPanelTest, ResourceRunnerMakesThePanelByClassName) {
  TfwResource* Res = ResByID(ResourceID(u"Task Board"));
  auto* Panel = dynamic_cast<TfwKanbanPanel*>(Res->Execute(Host()));
  ASSERT_NE(Panel, nullptr);
  EXPECT_EQ(Panel->ResourceID(), Res->ID);
  EXPECT_EQ(Panel->Parent(), Host());
  EXPECT_EQ(Panel->Boards().size(), 5u);
  EXPECT_EQ(Panel->Boards()[2]->KanbanStatusList->Count(), 3);
}

TEST_F(KanbanPanelTest, ShowRecordOpensTheSelectedCard) {
  TfwKanbanPanel* Panel = NewPanel(u"Task Board");
  TfwKanbanStatusBoard* Doing = Panel->Boards()[2];
  // "Show Record" follows the selected row, not the ticks; row 1 is card 12.
  Doing->KanbanStatusList->SetItemIndex(1);
  ASSERT_TRUE(RightClick(Doing->KanbanStatusList, u"Show Record"));
  EXPECT_EQ(BusObjByName(u"Tasks", true)->ID(), 12);
  // A business object gone by now: the message names table and card.
  Doing->SetTableName(u"Gone");
  ScriptedDialogs().Expect(dkMessage, u"Unable to locate BusinessObject \"Gone\" with ID 12, sorry");
  // The handler is called directly with no sender. The selection is still on row 1, hence ID 12 in
  // the message.
  Doing->ShowRecordClick(nullptr);
}

// An unknown business object is refused with a message and leaves TableName empty. SetID is where
// that becomes an exception, since the boards' SQL cannot be built without a table.
TEST_F(KanbanPanelTest, WithoutTableNameTheIdentityRaises) {
  ScriptedDialogs().Expect(dkMessage,
                           u"Attempt to assign Kanban Board for BusinessObject: \"Nowhere\" which does not "
                           u"exist\rExiting");
  // Made by hand with resource 0, because NewPanel looks a resource up by name and sets the ID at
  // once.
  auto* Panel = Make<TfwKanbanPanel>(Host(), 0);
  Panel->SetTableName(u"Nowhere");
  EXPECT_TRUE(Panel->TableName().empty());
  try {
    Panel->SetID(1);
    ADD_FAILURE() << "no exception";
  } catch (const std::exception& E) {
    EXPECT_EQ(
        std::string(E.what()),
        "Kanban board created without \"TableName\", attempt to set SQL to populate board failed ERR 3154");
  }
}

}  // namespace
}  // namespace kvr::test
