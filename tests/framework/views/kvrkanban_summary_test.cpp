#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/dialogs/fwguiblocks.h"
#include "framework/forms/fwfieldlayouts.h"
#include "framework/views/kvrkanban.h"
#include "platform/ui/uiextctrls.h"
#include "tests/framework/views/kvrkanban_fixture.h"

namespace kvr::test {
namespace {

// The kanban sample with "Summary Board": the Tasks boards whose resource SQL is the summary of the
// selected card.
class KanbanSummaryTest : public KanbanDBTest {
 protected:
  static void SetUpTestSuite() {
    KanbanDBTest::SetUpTestSuite();
    Run(u"INSERT INTO Resources (Name, Description, LocationID, ComponentID, LinkTable, TargetTable, "
        u"SecurityLevel, AuthorID, SQLStr, ObjectProperties) VALUES "
        u"('Summary Board', 'Tasks with a summary', 1, (SELECT ID FROM Types WHERE Name = 'Kanban Board'), NULL, "
        u"'Tasks', 0, 1, 'SELECT ID, Title, AuthorID FROM Tasks WHERE ID = %d', "
        u"'[KanbanPanel]\nHorizontalCount=2\nSummaryPanelHeight=120\n')");
  }
  // The identity and title the summary of aBoard shows, "<closed>" when its data is closed.
  static std::string Shown(const TfwKanbanStatusBoard& aBoard) {
    TfwQuery* Data = aBoard.SummaryLayout->Dataset;
    if (!Data->Active() || Data->Eof()) return "<closed>";
    return U8(Data->FieldByName(u"ID")->AsString()) + ":" + U8(Data->FieldByName(u"Title")->AsString());
  }
};

TEST_F(KanbanSummaryTest, EachBoardShowsItsSelectedCardInTheSummary) {
  TfwKanbanPanel* Panel = NewPanel(u"Summary Board");
  ASSERT_EQ(Panel->Boards().size(), 5u);
  for (TfwKanbanStatusBoard* Board : Panel->Boards()) {
    ASSERT_NE(Board->SummaryLayout, nullptr) << U8(Board->Title());
    EXPECT_EQ(Board->SummaryLayout->Parent(), Board);
    EXPECT_EQ(Board->SummaryLayout->Align(), alBottom);
    EXPECT_EQ(Board->SummaryPanelHeight(), 120);
    EXPECT_EQ(PopupMenuOf(Board->SummaryLayout), nullptr);
    ASSERT_NE(Board->Splitter, nullptr);
  }
  TfwKanbanStatusBoard* Doing = Panel->BoardByStatus(u"C Doing");
  ASSERT_NE(Doing, nullptr);
  ASSERT_EQ(Cards(*Doing), (std::vector<std::string>{"Paint fence:11", "Fix gate:12", "Order seed:13"}));
  // Filled, the board shows its first card.
  EXPECT_EQ(Doing->SummaryLayout->ID(), 11);
  EXPECT_EQ(Shown(*Doing), "11:Paint fence");
  // A click on another card shows that one.
  const TRect Second = Doing->KanbanStatusList->ItemRect(1);
  ClickAt(Doing->KanbanStatusList, TPoint{Second.Right - 10, (Second.Top + Second.Bottom) / 2});
  EXPECT_EQ(Doing->KanbanStatusList->ItemIndex(), 1);
  EXPECT_EQ(Shown(*Doing), "12:Fix gate");
  // An empty board clears its list and closes its summary's data.
  Doing->Clear();
  EXPECT_EQ(Doing->KanbanStatusList->Count(), 0);
  EXPECT_EQ(Shown(*Doing), "<closed>");
  Screenshot(Host(), "kanban_summary");
}

TEST_F(KanbanSummaryTest, MovingOneSplitterSizesEverySummary) {
  TfwKanbanPanel* Panel = NewPanel(u"Summary Board");
  ASSERT_EQ(Panel->Boards().size(), 5u);
  TfwKanbanStatusBoard* First = Panel->Boards().front();
  ASSERT_EQ(First->SummaryPanelHeight(), 120);
  // Dragged 15 up, the splitter makes its summary 15 higher, and every other summary follows.
  Drag(First->Splitter, 0, -15);
  EXPECT_EQ(First->SummaryPanelHeight(), 135);
  EXPECT_EQ(Panel->SummaryPanelHeight, 135);
  for (TfwKanbanStatusBoard* Board : Panel->Boards()) EXPECT_EQ(Board->SummaryPanelHeight(), 135) << U8(Board->Title());
}

TEST_F(KanbanSummaryTest, AResourceWithoutSQLGivesBoardsWithoutSummaries) {
  TfwKanbanPanel* Panel = NewPanel(u"Task Board");
  ASSERT_FALSE(Panel->Boards().empty());
  for (TfwKanbanStatusBoard* Board : Panel->Boards()) {
    EXPECT_EQ(Board->SummaryLayout, nullptr);
    EXPECT_EQ(Board->Splitter, nullptr);
    EXPECT_EQ(Board->SummaryPanelHeight(), -1);
  }
  TfwKanbanStatusBoard* Doing = Panel->BoardByStatus(u"C Doing");
  Doing->Clear();
  EXPECT_EQ(Doing->KanbanStatusList->Count(), 0);
}

}  // namespace
}  // namespace kvr::test
